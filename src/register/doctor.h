#pragma once

// velmor-register doctor: for this user, whether each browser can start the bridge and the
// bridge can reach or start the app, one finding a line, each problem with what to do. It reads
// files and connects once to the app's socket; it changes nothing and starts nothing.

#include <string>
#include <vector>

#include "register/browser_table.h"

struct DoctorOptions {
  // The browsers to look at; all of them when empty.
  std::vector<const Browser*> browsers;
  // The velmor-bridge beside velmor-register, which the manifests' bridges are compared with;
  // empty when it cannot be told.
  std::string ownBridge;
};

enum class Severity { ok, note, problem };

struct Finding {
  std::string subject;  // a browser's name as given to --browser, or "app"
  Severity severity;
  std::string text;
  // What to do: for a problem, always; for a note, where there is something worth trying.
  std::string advice;
};

struct DoctorReport {
  std::vector<Finding> findings;
  // The last line: "all is well: ...", "usable, but ...", or "not usable: ...".
  std::string verdict;
  // 0 when at least one installed browser can start the bridge and the app can be reached or
  // started; 1 otherwise.
  int status = 1;
};

// Looks at the browsers and the app for the user of `folders`, with the system's folders under
// folders.root.
DoctorReport examine(const DoctorOptions& options, platform::System os, const UserFolders& folders);

// The report as printed: each finding on its own line ("chromium  problem  ..."), its advice
// on the next ("chromium  fix      ..."), and the verdict last. Control characters from the
// files looked at are shown escaped.
std::string reportText(const DoctorReport& report);
