// Stands in for the app's program on Windows, where the tests register it as the App Paths entry
// that the bridge starts. It appends one line describing how it was started to the file that
// VELMOR_FAKE_LAUNCH_LOG names:
//
//   args=<argument 1>|<argument 2>|... console=<none|own>
//
// then, if VELMOR_FAKE_LAUNCH_RUN is set, starts that command line in the background, as an
// app's program may hand over to another, and ends.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string line = "args=";
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '|';
    line += argv[i];
  }
  line += GetConsoleWindow() == nullptr ? " console=none" : " console=own";
  line += '\n';
  if (const char* logPath = std::getenv("VELMOR_FAKE_LAUNCH_LOG")) {
    if (std::FILE* log = std::fopen(logPath, "ab")) {
      std::fwrite(line.data(), 1, line.size(), log);
      std::fclose(log);
    }
  }
  if (const char* run = std::getenv("VELMOR_FAKE_LAUNCH_RUN")) {
    std::string commandLine = run;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                        nullptr, nullptr, &startup, &started)) {
      return 127;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  return 0;
}
