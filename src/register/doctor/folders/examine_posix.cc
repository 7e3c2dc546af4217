#include "register/doctor/folders/examine.h"

#include "register/browsers/user_folders.h"
#include "register/doctor/folders/app_findings.h"
#include "register/doctor/folders/browser_findings.h"
#include "register/manifests/bridge_path.h"
#include "register/system/registry.h"

namespace velmor::registration {

DoctorReport examine(const DoctorInput& input, Disk& disk) {
  DoctorReport report;
  std::optional<FolderProblem> homeProblem = homeFolderProblem(input.folders.home);
  NoRegistry noRegistry;
  AdviceContext advice{
      .os = input.os,
      .program = input.program,
      .administratorsProgram = input.ownProgram.empty() ? "velmor-register" : input.ownProgram,
      .ownBridge = {},
      .folders = input.folders,
      .stores = {disk, noRegistry},
      .buildOrigins = input.buildOrigins,
      .buildAddonIds = input.buildAddonIds,
      .systemRoot = input.folders.root,
      .foldersProblem = userFoldersProblem(input.folders),
      .dataHome = input.dataHome};
  // write would refuse it: what doctor advises must not run into that.
  if (!advice.foldersProblem) {
    if (Result<> own = disk.checkOwnHome(input.folders.home); !own) {
      advice.foldersProblem = otherUsersHome(own.problem());
    }
  }
  if (!input.ownBridge.empty() && checkBridgePath(input.os, input.ownBridge, disk)) {
    advice.ownBridge = input.ownBridge;
  }
  // Before anything is advised that would write under it.
  if (advice.foldersProblem) {
    Findings(report.findings, "home")
        .problem(advice.foldersProblem->text,
                 {advice.foldersProblem->remedy + ", then look again with doctor"});
  }
  BrowserLook look{input, disk, std::move(advice)};

  examineAll(
      report, input.browsers.empty() ? browsersOn(input.os) : input.browsers,
      [&](const Browser& browser, Findings& out) { return examineBrowser(browser, look, out); },
      [&](Findings& out) { return examineApp(input, disk, homeProblem, out); });
  return report;
}

}  // namespace velmor::registration
