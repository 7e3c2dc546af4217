// Stands in for the system's app launcher in tests. It appends one line describing how it was
// started to the file named by VELMOR_FAKE_LAUNCH_LOG:
//
//   args=<argument 1>|<argument 2>|... stdin=<null|other> stdout=<null|other> session=<own|shared>
//   pid=<pid>
//
// then, if VELMOR_FAKE_LAUNCH_RUN is set, replaces itself with `/bin/sh -c
// "$VELMOR_FAKE_LAUNCH_RUN"` (to start a companion late, or to linger holding whatever it
// inherited).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool isDevNull(int fd) {
  struct stat actual {};
  struct stat null {};
  if (fstat(fd, &actual) != 0 || stat("/dev/null", &null) != 0) return false;
  return S_ISCHR(actual.st_mode) && actual.st_rdev == null.st_rdev;
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = "args=";
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '|';
    line += argv[i];
  }
  line += isDevNull(STDIN_FILENO) ? " stdin=null" : " stdin=other";
  line += isDevNull(STDOUT_FILENO) ? " stdout=null" : " stdout=other";
  line += getsid(0) == getpid() ? " session=own" : " session=shared";
  line += " pid=" + std::to_string(getpid());
  line += '\n';

  if (const char* logPath = std::getenv("VELMOR_FAKE_LAUNCH_LOG")) {
    int fd = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t written = write(fd, line.data(), line.size());
      close(fd);
    }
  }
  if (const char* script = std::getenv("VELMOR_FAKE_LAUNCH_RUN")) {
    execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
    std::perror("velmor-fake-launcher: /bin/sh");
    return 127;
  }
  return 0;
}
