#include "support/tool_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tools_test {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMillis(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Starts `program` with `arguments` and the given descriptors as its standard streams.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, int in, int out, int err) {
  std::vector<std::string> command = {program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return harness::spawnProgram(std::move(command), environment, in, out, err);
}

// The exit status, or none when the program has not ended by `deadline`.
std::optional<int> waitUntil(pid_t pid, Clock::time_point deadline) {
  return harness::waitForExitOf(pid, Milliseconds(remainingMillis(deadline)));
}

// Reads whatever `fd` holds right now without waiting; false once it has ended.
bool drain(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 0) <= 0) return true;
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

ToolRun runTool(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& input, const std::vector<std::string>& environment,
                Milliseconds timeout) {
  ToolRun run;
  // Standard input is a file already holding every byte, so nothing here can block on it; the
  // program gets it as its standard input alone, not a second time beside it.
  FILE* inputFile = tmpfile();
  if (inputFile == nullptr || fcntl(fileno(inputFile), F_SETFD, FD_CLOEXEC) != 0 ||
      !harness::writeBytes(fileno(inputFile), input) ||
      lseek(fileno(inputFile), 0, SEEK_SET) != 0) {
    ADD_FAILURE() << "cannot prepare standard input";
    return run;
  }
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  pid_t pid = spawn(program, arguments, environment, fileno(inputFile), outPipe[1], errPipe[1]);
  fclose(inputFile);
  close(outPipe[1]);
  close(errPipe[1]);

  auto deadline = Clock::now() + timeout;
  pollfd entries[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0 && pid > 0) {
    int ready = poll(entries, 2, remainingMillis(deadline));
    if (ready == 0) break;
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (entries[i].fd < 0 || entries[i].revents == 0) continue;
      char buffer[65536];
      ssize_t got = read(entries[i].fd, buffer, sizeof(buffer));
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        entries[i].fd = -1;
        --open;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  if (pid > 0) {
    run.status = waitUntil(pid, deadline);
    if (!run.status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  return run;
}

CompanionProcess::CompanionProcess(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment) {
  int outPipe[2], errPipe[2];
  int nullInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || nullInput < 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  pid_ = spawn(companionPath(), arguments, environment, nullInput, outPipe[1], errPipe[1]);
  close(nullInput);
  close(outPipe[1]);
  close(errPipe[1]);
  stdout_ = outPipe[0];
  stderr_ = errPipe[0];
  // The first line, or the end of output when the companion gives up instead.
  std::string output;
  auto deadline = Clock::now() + 5000ms;
  while (output.find('\n') == std::string::npos) {
    std::string more = harness::readBytes(stdout_, 1, Milliseconds(remainingMillis(deadline)));
    if (more.empty()) break;
    output += more;
  }
  firstLine_ = output.substr(0, output.find('\n'));
}

CompanionProcess::~CompanionProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_ >= 0) close(stdout_);
  if (stderr_ >= 0) close(stderr_);
}

bool CompanionProcess::listening() const {
  return firstLine_.starts_with("velmor-companion: listening on ");
}

int CompanionProcess::connectTo(const std::string& socketPath) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = harness::socketAddress(socketPath);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::optional<int> CompanionProcess::stop(int signal) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  kill(pid_, signal);
  return waitForExit();
}

std::optional<int> CompanionProcess::waitForExit(Milliseconds timeout) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  // Standard error is drained meanwhile, so a chatty companion cannot block on a full pipe.
  auto deadline = Clock::now() + timeout;
  for (;;) {
    drain(stderr_, errorSoFar_);
    std::optional<int> status = waitUntil(pid_, std::min(deadline, Clock::now() + 20ms));
    if (status) {
      reaped_ = true;
      return status;
    }
    if (Clock::now() >= deadline) return std::nullopt;
  }
}

std::string CompanionProcess::errorText(Milliseconds timeout) {
  if (reaped_) {
    errorSoFar_ += harness::readToEnd(stderr_, timeout);
    return errorSoFar_;
  }
  auto deadline = Clock::now() + timeout;
  size_t before = errorSoFar_.size();
  for (;;) {
    drain(stderr_, errorSoFar_);
    bool newLine = errorSoFar_.size() > before && errorSoFar_.back() == '\n';
    if (newLine || Clock::now() >= deadline) return errorSoFar_;
    usleep(5000);
  }
}

}  // namespace tools_test
