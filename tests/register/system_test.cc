// The system underneath velmor-register, in what needs no call into a system and so is checked on
// any: paths as each system writes them, the registry's keys as regedit and reg name them and the
// empty parents that go with one, and who may own the folders of the system's manifests on
// Windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "register/system/admin_folders.h"
#include "register/system/paths.h"
#include "register/system/registry.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

const std::string chrome = "Software\\Google\\Chrome\\NativeMessagingHosts\\com.velmor.bridge";
const std::string mozilla = "Software\\Mozilla\\NativeMessagingHosts\\com.velmor.bridge";

TEST(RegistryKeys, AreNamedAsRegeditAndRegTakeThem) {
  RegistryKey user{RegistryHive::currentUser, RegistryView::shared, mozilla};
  RegistryKey system32{RegistryHive::localMachine, RegistryView::bits32, mozilla};
  EXPECT_EQ(regCommandKey(user), "\"HKCU\\" + mozilla + "\"");
  EXPECT_EQ(regCommandKey(system32), "\"HKLM\\" + mozilla + "\" /reg:32");
  EXPECT_EQ(registryKeyText(system32),
            "HKLM\\Software\\Wow6432Node\\Mozilla\\NativeMessagingHosts\\com.velmor.bridge "
            "(32-bit view)");
}

TEST(SystemPaths, AnAbsolutePathIsLookedAtUnderTheRoot) {
  EXPECT_EQ(underRoot("", "/etc/chromium"), "/etc/chromium");
  EXPECT_EQ(underRoot("/tmp/tree", "/etc/chromium"), "/tmp/tree/etc/chromium");
  EXPECT_EQ(underRoot("/tmp/tree/", "//etc"), "/tmp/tree/etc");
}

// A manifest's "path" may be relative to the manifest's folder on Windows; ".." never climbs
// above the drive or the share.
TEST(SystemPaths, RelativeBridgePathsAreResolvedFromTheManifestsFolderOnWindows) {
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

TEST(SystemPaths, TheTemporaryFileIsBesideTheManifestUnderItsRandomPart) {
  const std::string manifest = "C:\\ProgramData\\Velmor\\NativeMessagingHosts\\firefox\\m.json";
  EXPECT_EQ(temporaryFileName(manifest, std::string("\x00\x7f\xa5\xff", 4)),
            manifest + ".velmor-register-007fa5ff");
  EXPECT_NE(temporaryFileName(manifest, std::string(16, '\x01')),
            temporaryFileName(manifest, std::string(16, '\x02')));
}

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
TEST(RegistryKeys, EmptyParentKeysGoUpToTheFirstInUse) {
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

// A folder of the system's manifests is kept as it is only from SYSTEM, the administrators or
// TrustedInstaller; the administrator's own account, which also runs unelevated, gives it to the
// administrators first; any other owner is refused.
TEST(AdminFolders, OnlyAdministratorsKeepTheSystemsManifestFolders) {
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

}  // namespace
