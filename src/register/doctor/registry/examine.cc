#include "register/doctor/registry/examine.h"

#include "register/browsers/user_folders.h"
#include "register/doctor/registry/app_findings.h"
#include "register/doctor/registry/browser_findings.h"

namespace velmor::registration {

DoctorReport examineOnWindows(const WindowsDoctorInput& input, const SystemStores& stores) {
  DoctorReport report;
  UserFolders folders;
  folders.windows = input.folders;
  RegistryLook look{input,
                    stores.registry,
                    stores.disk,
                    {.os = platform::System::windows,
                     .program = input.ownProgram,
                     .administratorsProgram = input.ownProgram,
                     .ownBridge = input.ownBridge,
                     .folders = folders,
                     .stores = stores,
                     .buildOrigins = input.buildOrigins,
                     .buildAddonIds = input.buildAddonIds}};
  examineAll(
      report, input.browsers.empty() ? browsersOn(platform::System::windows) : input.browsers,
      [&](const Browser& browser, Findings& out) {
        return examineBrowser(browser, look, out) ? BrowserReach::bridge : BrowserReach::none;
      },
      [&](Findings& out) { return examineApp(input, stores.disk, out); });
  return report;
}

}  // namespace velmor::registration
