#include "register/doctor.h"

#include "register/app_findings.h"
#include "register/browser_findings.h"
#include "register/registration_input.h"
#include "register/user_folders.h"

DoctorReport examine(const DoctorInput& input, Disk& disk) {
  DoctorReport report;
  std::optional<FolderProblem> homeProblem = homeFolderProblem(input.folders.home);
  AdviceContext advice{input.os,
                       input.program,
                       {},
                       input.buildOrigins,
                       input.buildAddonIds,
                       input.folders.userDataDir,
                       input.folders.root,
                       userFoldersProblem(input.folders)};
  if (!input.ownBridge.empty() && !bridgePathProblem(input.os, input.ownBridge, disk)) {
    advice.ownBridge = input.ownBridge;
  }
  // Before anything is advised that would write under it.
  if (advice.foldersProblem) {
    Findings(report.findings, "home")
        .problem(advice.foldersProblem->text,
                 {advice.foldersProblem->remedy + ", then run velmor-register doctor again"});
  }
  BrowserLook look{input, disk, std::move(advice)};

  std::vector<const Browser*> browsers = browsersToExamine(input.browsers);
  std::vector<std::string> working;
  for (const Browser* browser : browsers) {
    Findings out(report.findings, browser->name);
    if (examineBrowser(*browser, look, out)) working.push_back(browser->displayName);
  }
  Findings appFindings(report.findings, "app");
  AppState app = examineApp(input, disk, homeProblem, appFindings);
  judgeReport(report, working, browsers.size(), browsers.front()->displayName, app.reachable,
              app.usable);
  return report;
}
