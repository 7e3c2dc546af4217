#include "windows/wine_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace wine {

namespace {

// The run's prefix and wineserver, Wine quiet, and no prompt to install Mono or Gecko.
std::vector<std::string> wineEnvironment(const std::vector<std::string>& more = {}) {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "WINEPREFIX=" VELMOR_WINE_PREFIX,
                                          "WINESERVER=" VELMOR_WINESERVER, "WINEDEBUG=-all",
                                          "WINEDLLOVERRIDES=mscoree,mshtml="};
  if (const char* home = std::getenv("HOME")) environment.push_back(std::string("HOME=") + home);
  environment.insert(environment.end(), more.begin(), more.end());
  return environment;
}

std::vector<std::string> underWine(const std::string& program,
                                   const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {VELMOR_WINE64, program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

void stop(pid_t pid, bool reaped) {
  if (pid > 0 && !reaped) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Reads `out` and `err` into `run` while the child `pid` runs, and once it has ended, what it left
// in them; then its status, or none when it runs past the deadline (it is then killed). The
// program's end is what counts, not the pipes' end: Wine hands a program's standard streams on
// to what it starts on the way, explorer.exe /desktop among them for a program that makes a
// window, which keeps them open for a second after the program has gone, and for as long as it
// waits on a service. Whatever the program wrote is in the pipes by its end.
void collectUntilEnd(pid_t pid, int out, int err, ProgramRun& run, Milliseconds timeout) {
  auto deadline = harness::Clock::now() + timeout;
  int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ended < 0) {
    ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
    return;
  }
  std::pair<int, std::string*> streams[] = {{out, &run.out}, {err, &run.err}};
  auto readFrom = [](int& fd, std::string& text) {
    char buffer[65536];
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd = -1;  // its end; poll passes over it from now on
    }
    return got > 0;
  };
  bool running = true;
  while (running) {
    auto left = std::chrono::duration_cast<Milliseconds>(deadline - harness::Clock::now());
    if (left.count() <= 0) break;
    pollfd watched[] = {{streams[0].first, POLLIN, 0}, {streams[1].first, POLLIN, 0},
                        {ended, POLLIN, 0}};
    if (poll(watched, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (size_t i = 0; i < 2; ++i) {
      if (watched[i].revents != 0) readFrom(streams[i].first, *streams[i].second);
    }
    running = watched[2].revents == 0;
  }
  close(ended);
  if (running) {
    stop(pid, false);
    return;
  }
  for (auto& [fd, text] : streams) {
    if (fd < 0) continue;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (fd >= 0 && readFrom(fd, *text)) {
    }
  }
  run.status = harness::waitForExitOf(pid, timeout);
}

}  // namespace

std::string programPath(const std::string& name) {
  return std::string(VELMOR_WINDOWS_PROGRAMS) + "/" + name + ".exe";
}

std::string testDoublePath(const std::string& name) {
  return std::string(VELMOR_WINDOWS_PROGRAMS) + "/tests/" + name + ".exe";
}

std::string windowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input, Milliseconds timeout) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  pid_t pid = harness::spawnProgram(underWine(program, arguments), wineEnvironment(), in[0], out[1],
                                    err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  harness::writeBytes(in[1], input);
  close(in[1]);
  ProgramRun run;
  collectUntilEnd(pid, out[0], err[0], run, timeout);
  close(out[0]);
  close(err[0]);
  return run;
}

bool fileComesToHold(const std::string& path, const std::string& text, Milliseconds timeout) {
  auto deadline = harness::Clock::now() + timeout;
  for (;;) {
    if (harness::readFile(path) == text) return true;
    if (harness::Clock::now() >= deadline) return false;
    usleep(2000);
  }
}

AppPathsEntry::AppPathsEntry(const std::string& program, const std::string& hive)
    : key_(hive + "\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Velmor.exe") {
  ProgramRun run = runProgram("reg", {"add", key_, "/ve", "/d", program, "/f"});
  EXPECT_EQ(run.status, std::optional<int>(0)) << "reg add: " << run.out << run.err;
}

AppPathsEntry::~AppPathsEntry() {
  runProgram("reg", {"delete", key_, "/f"});
}

Bridge::Bridge(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& program) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  int err =
      open((folder_.path() + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = harness::spawnProgram(underWine(program, arguments), wineEnvironment(environment), in[0],
                               out[1], err);
  close(in[0]);
  close(out[1]);
  close(err);
  stdin_ = in[1];
  stdout_ = out[0];
}

Bridge::~Bridge() {
  stop(pid_, reaped_);
  for (int fd : {stdin_, stdout_}) {
    if (fd >= 0) close(fd);
  }
}

void Bridge::closeInput() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
}

std::optional<int> Bridge::waitForExit(Milliseconds timeout) {
  std::optional<int> status = harness::waitForExitOf(pid_, timeout);
  if (status) reaped_ = true;
  return status;
}

std::string Bridge::errorText() const {
  return harness::readFile(folder_.path() + "/stderr");
}

Companion::Companion(const std::vector<std::string>& arguments, const std::string& program) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  pid_ = harness::spawnProgram(underWine(program, arguments),
                               wineEnvironment(), -1, out[1], STDERR_FILENO);
  close(out[1]);
  stdout_ = out[0];
  // The line, and the line end that Windows' text mode writes.
  std::string line;
  for (std::string byte; (byte = harness::readBytes(stdout_, 1, 20000ms)).size() == 1;) {
    if (byte == "\n") break;
    line += byte;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  firstLine_ = line;
  EXPECT_NE(firstLine_.find(": listening on "), std::string::npos) << firstLine_;
}

Companion::~Companion() {
  stop(pid_, reaped_);
  if (stdout_ >= 0) close(stdout_);
}

std::optional<int> Companion::waitForExit(Milliseconds timeout) {
  std::optional<int> status = harness::waitForExitOf(pid_, timeout);
  if (status) reaped_ = true;
  return status;
}

}  // namespace wine
