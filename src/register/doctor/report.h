#pragma once

// What doctor prints, whatever system it looked at: the findings, the verdict made from them, and
// the status.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "applink/socket_endpoint.h"
#include "register/browsers/browser_table.h"
#include "register/doctor/finding.h"

namespace velmor::registration {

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

// How far a browser gets, as doctor found it.
enum class BrowserReach {
  none,  // it cannot start the bridge
  // It starts a bridge that reaches the app or can start it.
  bridge,
  // It starts only a bridge inside its sandbox, which can never start the app: it reaches the app
  // only while the app runs and serves the sandbox, which it does not now.
  whileAppRuns,
};

// What doctor found of the app.
struct AppState {
  bool reachable = false;  // something of this user serves the bridge's socket or pipe
  bool usable = false;     // reachable, or startable with nothing in the way
};

// Adds to `report` the findings of each browser `asked` for (each once, in the order given; every
// browser of the table when none are), then the app's, and sets the verdict and the status from
// them. `examineBrowser` reports one browser and tells how far it gets; `examineApp` reports the
// app.
void examineAll(DoctorReport& report, const std::vector<const Browser*>& asked,
                const std::function<BrowserReach(const Browser&, Findings&)>& examineBrowser,
                const std::function<AppState(Findings&)>& examineApp);

// The report as printed: each finding on its own line ("chromium  problem  ..."), its advice
// on the next ("chromium  fix      ..."), the advice's command, if any, alone on the line after,
// indented to the column of the words, and the verdict last. Control characters from the files
// looked at are shown escaped.
std::string reportText(const DoctorReport& report);

// `text` with its control characters (from a file, say) shown as \xNN, line breaks included, so
// that it cannot move the cursor or colour the terminal; printable UTF-8 is kept.
std::string printable(std::string_view text);

}  // namespace velmor::registration
