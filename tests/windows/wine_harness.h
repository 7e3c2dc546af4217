#pragma once

// What the tests of the Windows programs need: each program of the Windows build run under Wine
// (wine64) with the test's pipes as its standard streams, in the Wine prefix of the run
// (WINEPREFIX, set by ctest), whose one wineserver is kept for the whole run.
//
// Wine gives every program it starts the Unix standard error of its parent, so a program that
// the bridge launches writes into the bridge's standard error: a test that read it through a pipe
// would wait for the launched program's end. The bridge's standard error goes to a file instead.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/bridge_harness.h"

namespace wine {

using harness::Milliseconds;
using namespace std::chrono_literals;

// The Windows program `name` (without ".exe") of the build under test, and a test double of it.
std::string programPath(const std::string& name);
std::string testDoublePath(const std::string& name);

// A Unix path as Windows programs under Wine see it: on drive Z:, with backslashes.
std::string windowsPath(const std::string& unixPath);

// Runs a Windows program to its end with `input` as all of its standard input.
struct ProgramRun {
  std::optional<int> status;
  std::string out;
  std::string err;
};
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input = {}, Milliseconds timeout = 20000ms);

// Whether the file at `path` comes to hold `text` exactly within the timeout, as a companion's
// --record file does once the frames have arrived.
bool fileComesToHold(const std::string& path, const std::string& text,
                     Milliseconds timeout = 20000ms);

// The App Paths entry Velmor.exe in the prefix's registry, naming `program` (a Windows path), for
// the life of the object; removed when it goes. `hive` is "HKLM" (the machine's) or "HKCU" (the
// user's).
class AppPathsEntry {
 public:
  explicit AppPathsEntry(const std::string& program, const std::string& hive = "HKLM");
  ~AppPathsEntry();
  AppPathsEntry(const AppPathsEntry&) = delete;
  AppPathsEntry& operator=(const AppPathsEntry&) = delete;

 private:
  std::string key_;
};

// velmor-bridge.exe under Wine, with pipes for standard input and output and a file for standard
// error. Killed, if it still runs, when the object goes.
class Bridge {
 public:
  // `environment`: "NAME=value" entries beside Wine's own; `program`: a build of the bridge
  // other than velmor-bridge.exe.
  explicit Bridge(const std::vector<std::string>& arguments = {},
                  const std::vector<std::string>& environment = {},
                  const std::string& program = programPath("velmor-bridge"));
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  int input() const { return stdin_; }
  int output() const { return stdout_; }
  void closeInput();
  std::optional<int> waitForExit(Milliseconds timeout = 30000ms);
  // Everything written to standard error so far; once the bridge has ended, all of it.
  std::string errorText() const;

 private:
  harness::TempHome folder_{"wine-bridge"};
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool reaped_ = false;
};

// velmor-companion.exe under Wine serving the bridge's pipe, started with `arguments` and waited
// for until it listens; or another app (`program`) that prints "<name>: listening on <pipe>"
// first. Killed, if it still runs, when the object goes.
class Companion {
 public:
  explicit Companion(const std::vector<std::string>& arguments = {},
                     const std::string& program = programPath("velmor-companion"));
  ~Companion();
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  // Its first line without the line end ("velmor-companion: listening on \\.\pipe\..."), empty
  // when it printed none in time.
  const std::string& firstLine() const { return firstLine_; }
  std::optional<int> waitForExit(Milliseconds timeout = 20000ms);

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  bool reaped_ = false;
  std::string firstLine_;
};

}  // namespace wine
