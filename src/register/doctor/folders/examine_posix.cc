#include "register/doctor.h"

#include "register/app_findings.h"
#include "register/browser_findings.h"
#include "register/registration_input.h"
#include "register/registry.h"
#include "register/user_folders.h"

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
      .foldersProblem = userFoldersProblem(input.folders)};
  if (!input.ownBridge.empty() && !bridgePathProblem(input.os, input.ownBridge, disk)) {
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
      report, input.browsers,
      [&](const Browser& browser, Findings& out) { return examineBrowser(browser, look, out); },
      [&](Findings& out) { return examineApp(input, disk, homeProblem, out); });
  return report;
}
