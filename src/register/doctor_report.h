#pragma once

// What doctor prints, whatever system it looked at: the findings, the verdict made from them, and
// the status.

#include <chrono>
#include <string>
#include <vector>

#include "applink/socket_endpoint.h"
#include "register/browser_table.h"
#include "register/findings.h"

// How long doctor waits for the app to take a connection: as long as the bridge gives one attempt,
// since an app that cannot take one in that time keeps the bridge waiting too.
inline constexpr auto doctorConnectLimit =
    std::chrono::duration_cast<std::chrono::milliseconds>(connectPause);

struct DoctorReport {
  std::vector<Finding> findings;
  // The last line: "all is well: ...", "usable, but ...", or "not usable: ...".
  std::string verdict;
  // 0 when at least one installed browser can start the bridge and the app can be reached or
  // started; 1 otherwise.
  int status = 1;
};

// The browsers doctor looks at: those `asked` for, each once, in the order given; every browser
// of the table when none are.
std::vector<const Browser*> browsersToExamine(const std::vector<const Browser*>& asked);

// Sets the verdict and the status from the findings so far: `working` are the display names of
// the browsers that can start the bridge, out of `lookedAt` looked at (`onlyBrowser` when one);
// the app is reachable (something of this user serves it) and usable (reachable, or startable
// with nothing in the way).
void judgeReport(DoctorReport& report, const std::vector<std::string>& working, size_t lookedAt,
                 const std::string& onlyBrowser, bool appReachable, bool appUsable);

// The report as printed: each finding on its own line ("chromium  problem  ..."), its advice
// on the next ("chromium  fix      ..."), and the verdict last. Control characters from the
// files looked at are shown escaped.
std::string reportText(const DoctorReport& report);
