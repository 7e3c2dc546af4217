#pragma once

// Runs the helper programs (velmor-companion, velmor-frame) as a shell would: with arguments, a
// chosen environment, bytes on standard input, and their output, errors and status collected.
// Every wait is bounded, so a hung program fails a test instead of hanging the suite.

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/bridge_harness.h"

namespace tools_test {

using harness::Milliseconds;
using namespace std::chrono_literals;

using harness::companionPath;
using harness::framePath;

struct ToolRun {
  std::optional<int> status;  // none when the program did not end in time (it is then killed)
  std::string out;
  std::string err;
};

// Runs `program` with `arguments`, `input` as all of its standard input, and `environment`
// ("NAME=value" entries) as its whole environment.
ToolRun runTool(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& input = {},
                const std::vector<std::string>& environment = {"PATH=/usr/bin:/bin"},
                Milliseconds timeout = 10000ms);

// velmor-companion running in the background, started and waited for until it has printed its
// listening line (or ended). Killed, if still running, when the object goes.
class CompanionProcess {
 public:
  explicit CompanionProcess(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment = {"PATH=/usr/bin:/bin"});
  ~CompanionProcess();
  CompanionProcess(const CompanionProcess&) = delete;
  CompanionProcess& operator=(const CompanionProcess&) = delete;

  // The first line it printed, without its newline; empty when it printed none in time.
  const std::string& firstLine() const { return firstLine_; }
  bool listening() const;
  pid_t pid() const { return pid_; }

  // A client connected to `socketPath`, or -1.
  static int connectTo(const std::string& socketPath);

  // Sends `signal` and waits for the end; the exit status, or none when it did not end in time.
  std::optional<int> stop(int signal = SIGTERM);
  std::optional<int> waitForExit(Milliseconds timeout = 10000ms);
  // Everything written to standard error so far: once ended, all of it; while it runs, what
  // has come when a new line has arrived or `timeout` has passed.
  std::string errorText(Milliseconds timeout = 2000ms);

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  bool reaped_ = false;
  std::string firstLine_;
  std::string errorSoFar_;
};

}  // namespace tools_test
