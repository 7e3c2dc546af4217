// The browser table's Windows column and what is made of it, checked on any system: the keys each
// browser reads in the order it reads them, the key and manifest velmor-register writes for it,
// and how a manifest's relative "path" is resolved there.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "register/browsers/browser_table.h"
#include "register/browsers/registry_places.h"
#include "register/registrations/targets.h"
#include "register/system/admin_folders.h"
#include "register/system/paths.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

const std::string chrome = "Software\\Google\\Chrome\\NativeMessagingHosts\\com.velmor.bridge";
const std::string chromium = "Software\\Chromium\\NativeMessagingHosts\\com.velmor.bridge";
const std::string edge = "Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.velmor.bridge";
const std::string mozilla = "Software\\Mozilla\\NativeMessagingHosts\\com.velmor.bridge";

std::vector<std::string> orderText(const Browser& browser) {
  std::vector<std::string> texts;
  for (const RegistryPlace& place : registrySearchOrder(browser)) {
    texts.push_back(registryKeyText(place.key));
  }
  return texts;
}

std::string hkcu(const std::string& key) {
  return "HKCU\\" + key;
}
std::string hklm32(const std::string& key) {
  return "HKLM\\Software\\Wow6432Node\\" + key.substr(9) + " (32-bit view)";
}
std::string hklm64(const std::string& key) {
  return "HKLM\\" + key + " (64-bit view)";
}

// HKEY_CURRENT_USER before HKEY_LOCAL_MACHINE, the 32-bit view before the 64-bit one, and in each
// view the browser's keys in its order; HKCU\Software is one key for both views.
TEST(WindowsPlaces, EachBrowserReadsItsKeysInItsOrder) {
  struct Case {
    const char* browser;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"chrome", {hkcu(chrome), hklm32(chrome), hklm64(chrome)}},
      {"chromium",
       {hkcu(chromium), hkcu(chrome), hklm32(chromium), hklm32(chrome), hklm64(chromium),
        hklm64(chrome)}},
      {"edge",
       {hkcu(edge), hkcu(chromium), hkcu(chrome), hklm32(edge), hklm32(chromium), hklm32(chrome),
        hklm64(edge), hklm64(chromium), hklm64(chrome)}},
      {"brave",
       {hkcu(chromium), hkcu(chrome), hklm32(chromium), hklm32(chrome), hklm64(chromium),
        hklm64(chrome)}},
      {"vivaldi",
       {hkcu(chromium), hkcu(chrome), hklm32(chromium), hklm32(chrome), hklm64(chromium),
        hklm64(chrome)}},
      {"firefox", {hkcu(mozilla), hklm32(mozilla), hklm64(mozilla)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    const Browser* browser = findBrowser(c.browser);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(orderText(*browser), c.order);
    for (const RegistryPlace& place : registrySearchOrder(*browser)) {
      EXPECT_EQ(place.scope,
                place.key.hive == RegistryHive::currentUser ? Scope::user : Scope::system);
    }
  }
}

// Brave and Vivaldi get Chrome's key and manifest, which Chrome reads too; each other browser its
// own. The key written is always one the browser reads.
TEST(WindowsPlaces, WriteTargetsAreKeysTheBrowserReadsWithOneManifestEach) {
  WindowsFolders folders{"C:\\Users\\ann\\AppData\\Local", "C:\\ProgramData", "C:\\Program Files",
                         "C:\\Program Files (x86)"};
  const std::string userRoot = "C:\\Users\\ann\\AppData\\Local\\Velmor\\NativeMessagingHosts\\";
  struct Case {
    const char* browser;
    std::string key;
    std::string manifest;
  };
  const Case cases[] = {
      {"chrome", chrome, userRoot + "chrome\\com.velmor.bridge.json"},
      {"chromium", chromium, userRoot + "chromium\\com.velmor.bridge.json"},
      {"edge", edge, userRoot + "edge\\com.velmor.bridge.json"},
      {"brave", chrome, userRoot + "chrome\\com.velmor.bridge.json"},
      {"vivaldi", chrome, userRoot + "chrome\\com.velmor.bridge.json"},
      {"firefox", mozilla, userRoot + "firefox\\com.velmor.bridge.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    const Browser& browser = *findBrowser(c.browser);
    RegistryKey user = registryTarget(browser, Scope::user);
    EXPECT_EQ(user, (RegistryKey{RegistryHive::currentUser, RegistryView::shared, c.key}));
    RegistryKey system = registryTarget(browser, Scope::system);
    EXPECT_EQ(system, (RegistryKey{RegistryHive::localMachine, RegistryView::bits64, c.key}));
    bool userRead = false;
    bool systemRead = false;
    for (const RegistryPlace& place : registrySearchOrder(browser)) {
      userRead = userRead || place.key == user;
      systemRead = systemRead || place.key == system;
    }
    EXPECT_TRUE(userRead && systemRead);
    EXPECT_EQ(windowsManifestPath(browser, Scope::user, folders), c.manifest);
    std::string systemManifest = windowsManifestPath(browser, Scope::system, folders);
    EXPECT_EQ(systemManifest, "C:\\ProgramData\\Velmor\\NativeMessagingHosts\\" +
                                  c.manifest.substr(userRoot.size()));
  }
  EXPECT_EQ(windowsManifestPath(*findBrowser("chrome"), Scope::user, WindowsFolders{}), "");
}

TEST(WindowsPlaces, KeysAreNamedAsRegeditAndRegTakeThem) {
  RegistryKey user{RegistryHive::currentUser, RegistryView::shared, mozilla};
  RegistryKey system32{RegistryHive::localMachine, RegistryView::bits32, mozilla};
  EXPECT_EQ(regCommandKey(user), "\"HKCU\\" + mozilla + "\"");
  EXPECT_EQ(regCommandKey(system32), "\"HKLM\\" + mozilla + "\" /reg:32");
  EXPECT_EQ(registryKeyText(system32),
            "HKLM\\Software\\Wow6432Node\\Mozilla\\NativeMessagingHosts\\com.velmor.bridge "
            "(32-bit view)");
}

TEST(WindowsPlaces, ProgramsAreFoundInTheProgramFolders) {
  WindowsFolders folders{"C:\\Users\\ann\\AppData\\Local", "", "C:\\Program Files", ""};
  EXPECT_EQ(windowsProgramPaths(*findBrowser("chrome"), folders),
            (std::vector<std::string>{
                "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                "C:\\Users\\ann\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe"}));
  EXPECT_EQ(windowsProgramPaths(*findBrowser("firefox"), folders),
            (std::vector<std::string>{"C:\\Program Files\\Mozilla Firefox\\firefox.exe"}));
}

// A manifest's "path" may be relative to the manifest's folder on Windows; ".." never climbs
// above the drive or the share.
TEST(WindowsPlaces, RelativeBridgePathsAreResolvedFromTheManifestsFolder) {
  const std::string manifest =
      "C:\\Users\\ann\\AppData\\Local\\Velmor\\NativeMessagingHosts\\chrome\\com.velmor.bridge."
      "json";
  struct Case {
    const char* name;
    std::string bridge;
    std::string resolved;
  };
  const Case cases[] = {
      {"absolute", "D:\\Velmor\\velmor-bridge.exe", "D:\\Velmor\\velmor-bridge.exe"},
      {"forward slashes", "D:/Velmor/./velmor-bridge.exe", "D:\\Velmor\\velmor-bridge.exe"},
      {"beside the manifest", "velmor-bridge.exe",
       "C:\\Users\\ann\\AppData\\Local\\Velmor\\NativeMessagingHosts\\chrome\\velmor-bridge.exe"},
      {"up and over", "..\\..\\..\\Programs\\Velmor\\velmor-bridge.exe",
       "C:\\Users\\ann\\AppData\\Local\\Programs\\Velmor\\velmor-bridge.exe"},
      {"above the drive", "..\\..\\..\\..\\..\\..\\..\\..\\velmor-bridge.exe",
       "C:\\velmor-bridge.exe"},
      {"a share", "\\\\server\\apps\\..\\..\\velmor-bridge.exe",
       "\\\\server\\apps\\velmor-bridge.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveBridgePath(manifest, c.bridge), c.resolved);
  }
  EXPECT_TRUE(isAbsoluteWindowsPath("c:/x"));
  EXPECT_FALSE(isAbsoluteWindowsPath("C:x"));
  EXPECT_FALSE(isAbsoluteWindowsPath("\\x"));
  EXPECT_FALSE(isAbsoluteWindowsPath("/usr/bin/x"));
}

}  // namespace

namespace {

// Records the keys it is asked to remove when empty; those in `used` are not empty.
class RecordingRegistry : public Registry {
 public:
  explicit RecordingRegistry(std::vector<std::string> used) : used_(std::move(used)) {}
  Result<std::string> readDefault(const RegistryKey&) override {
    return Problem::of(Condition::absent, "not there");
  }
  std::optional<unsigned long> readNumber(const RegistryKey&, std::string_view) override {
    return std::nullopt;
  }
  Result<> writeDefault(const RegistryKey&, std::string_view) override { return {}; }
  Result<> removeKey(const RegistryKey&) override { return {}; }
  bool removeKeyIfEmpty(const RegistryKey& key) override {
    asked.push_back(key.path);
    return std::find(used_.begin(), used_.end(), key.path) == used_.end();
  }
  std::vector<std::string> asked;

 private:
  std::vector<std::string> used_;
};

// The keys that writing a host's key made go with it, up to the first that something else uses;
// Software itself never.
TEST(WindowsPlaces, EmptyParentKeysGoUpToTheFirstInUse) {
  RegistryKey key{RegistryHive::currentUser, RegistryView::shared, chrome};
  RecordingRegistry unused({});
  removeEmptyParents(unused, key);
  EXPECT_EQ(unused.asked,
            (std::vector<std::string>{"Software\\Google\\Chrome\\NativeMessagingHosts",
                                      "Software\\Google\\Chrome", "Software\\Google"}));
  RecordingRegistry chromeInUse({"Software\\Google\\Chrome"});
  removeEmptyParents(chromeInUse, key);
  EXPECT_EQ(chromeInUse.asked,
            (std::vector<std::string>{"Software\\Google\\Chrome\\NativeMessagingHosts",
                                      "Software\\Google\\Chrome"}));
}

}  // namespace

namespace {

// Brave, Vivaldi and Chrome share Chrome's key and manifest: written once, for the first asked,
// and each target says who else reads it, so that remove for one leaves what another needs.
TEST(WindowsPlaces, SharedKeysAreOneTargetThatKnowsItsOtherReaders) {
  UserFolders folders;
  folders.windows = {"C:\\Users\\ann\\AppData\\Local", "C:\\ProgramData", "", ""};
  auto names = [](const std::vector<const Browser*>& browsers) {
    std::vector<std::string> list;
    for (const Browser* browser : browsers) list.push_back(browser->name);
    return list;
  };
  std::vector<RegistrationTarget> brave =
      registrationTargets({findBrowser("brave")}, platform::System::windows, Scope::user, folders);
  ASSERT_EQ(brave.size(), 1u);
  EXPECT_EQ(brave[0].key->path, chrome);
  EXPECT_EQ(names(brave[0].alsoReadBy), (std::vector<std::string>{"chrome", "vivaldi"}));

  std::vector<RegistrationTarget> all = registrationTargets(
      {findBrowser("brave"), findBrowser("firefox"), findBrowser("chrome"), findBrowser("vivaldi")},
      platform::System::windows, Scope::system, folders);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(names(all[0].browsers), (std::vector<std::string>{"brave", "chrome", "vivaldi"}));
  EXPECT_TRUE(all[0].alsoReadBy.empty());
  EXPECT_EQ(all[0].manifest,
            "C:\\ProgramData\\Velmor\\NativeMessagingHosts\\chrome\\com.velmor.bridge.json");
  EXPECT_EQ(all[1].key, (RegistryKey{RegistryHive::localMachine, RegistryView::bits64, mozilla}));
  EXPECT_EQ(all[1].family, Family::firefox);
}

}  // namespace

namespace {

// A folder of the system's manifests is kept as it is only from SYSTEM, the administrators or
// TrustedInstaller; the administrator's own account, which also runs unelevated, gives it to the
// administrators first; any other owner is refused.
TEST(WindowsPlaces, OnlyAdministratorsKeepTheSystemsManifestFolders) {
  const std::string admin = "S-1-5-21-1-2-3-500";
  using enum FolderOwnerAction;
  const struct {
    const char* name;
    std::string owner;
    std::string writer;
    FolderOwnerAction action;
  } cases[] = {
      {"SYSTEM", "S-1-5-18", admin, keep},
      {"the administrators", "S-1-5-32-544", admin, keep},
      {"TrustedInstaller", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", admin,
       keep},
      {"the administrator writing", admin, admin, takeOwnership},
      {"SYSTEM, writing as SYSTEM", "S-1-5-18", "S-1-5-18", keep},
      {"another user", "S-1-5-21-1-2-3-1001", admin, refuse},
      {"another administrator's account", "S-1-5-21-1-2-3-501", admin, refuse},
      {"the users", "S-1-5-32-545", admin, refuse},
      {"everyone", "S-1-1-0", admin, refuse},
      {"an owner that cannot be told", "", admin, refuse},
      {"an owner that cannot be told, nor who writes", "", "", refuse},
      {"a user, when who writes cannot be told", "S-1-5-21-1-2-3-1001", "", refuse},
      {"a SID that only starts like SYSTEM's", "S-1-5-180", admin, refuse},
      {"a SID that only starts like the writer's", admin + "1", admin, refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(systemFolderOwnerAction(c.owner, c.writer), c.action);
  }
  // Its list is the folder's own (protected): nothing of ProgramData's "users may create" comes in.
  EXPECT_TRUE(adminOnlyFolderSecurityDescriptor().starts_with("D:P("));
}

TEST(WindowsPlaces, TheTemporaryFileIsBesideTheManifestUnderItsRandomPart) {
  const std::string manifest = "C:\\ProgramData\\Velmor\\NativeMessagingHosts\\firefox\\m.json";
  EXPECT_EQ(temporaryFileName(manifest, std::string("\x00\x7f\xa5\xff", 4)),
            manifest + ".velmor-register-007fa5ff");
  EXPECT_NE(temporaryFileName(manifest, std::string(16, '\x01')),
            temporaryFileName(manifest, std::string(16, '\x02')));
}

}  // namespace
