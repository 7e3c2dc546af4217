#pragma once

// A Windows machine in memory for velmor-register's commands and doctor: the bridge installed,
// Google Chrome and Firefox found, the folders Windows names, and the request of a command for
// the browsers named. The registry's tests (tests/register/*_registry_test.cc) share it.

#include <string>
#include <vector>

#include "register/browsers/browser_table.h"
#include "register/registrations/commands.h"
#include "support/memory_stores.h"

namespace harness {

using velmor::registration::CommandOutput;
using velmor::registration::RegisterRequest;

inline const std::string chromeId = "abcdefghijklmnopabcdefghijklmnop";
inline const std::string chromeOrigin = "chrome-extension://" + chromeId + "/";
inline const std::string addonId = "bridge-test@velmor.example";
inline const std::string bridge = "C:\\Program Files\\Velmor\\velmor-bridge.exe";
inline const std::string localAppData = "C:\\Users\\ann\\AppData\\Local";
inline const std::string host = "\\NativeMessagingHosts\\com.velmor.bridge";
inline const RegistryKey chromeKey{RegistryHive::currentUser, RegistryView::shared,
                                   "Software\\Google\\Chrome" + host};
inline const RegistryKey mozillaKey{RegistryHive::currentUser, RegistryView::shared,
                                    "Software\\Mozilla" + host};

// The manifest velmor-register writes in the folder `folder` of <base>\Velmor\NativeMessagingHosts.
inline std::string manifestOf(const std::string& folder, const std::string& base = localAppData) {
  return base + "\\Velmor\\NativeMessagingHosts\\" + folder + "\\com.velmor.bridge.json";
}

// A Windows machine with the bridge installed and Google Chrome and Firefox found.
struct WindowsMachine : MemoryStores {
  WindowsMachine() {
    disk.programs = {bridge, "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                     "C:\\Program Files\\Mozilla Firefox\\firefox.exe"};
  }
  RegisterRequest request(std::vector<std::string> browsers, Scope scope = Scope::user) const {
    RegisterRequest asked{velmor::platform::System::windows};
    asked.folders.windows = {localAppData, "C:\\ProgramData", "C:\\Program Files",
                             "C:\\Program Files (x86)"};
    asked.scope = scope;
    for (const std::string& name : browsers)
      asked.browsers.push_back(velmor::registration::findBrowser(name));
    asked.bridge = bridge;
    asked.origins = {chromeOrigin};
    asked.addonIds = {addonId};
    return asked;
  }
  CommandOutput write(std::vector<std::string> browsers, Scope scope = Scope::user,
                      bool dryRun = false) {
    RegisterRequest asked = request(std::move(browsers), scope);
    asked.dryRun = dryRun;
    return velmor::registration::writeRegistrations(asked, stores());
  }
  CommandOutput list(std::vector<std::string> browsers = {}, Scope scope = Scope::user) {
    return velmor::registration::listRegistrations(request(std::move(browsers), scope), stores());
  }
  CommandOutput remove(std::vector<std::string> browsers = {}, Scope scope = Scope::user) {
    return velmor::registration::removeRegistrations(request(std::move(browsers), scope), stores());
  }
};

}  // namespace harness
