// The host manifest: the extension ids and origins it may allow, the bridge it may name, its text
// as velmor-register writes it, and a manifest read as a browser reads it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "register/manifests/bridge_path.h"
#include "register/manifests/extension_ids.h"
#include "register/manifests/host_manifest.h"
#include "register/manifests/manifest_check.h"
#include "support/bridge_harness.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

using platform::System;

const std::string goodId = "abcdefghijklmnopabcdefghijklmnop";

TEST(ExtensionIds, IdsAndOriginsMustBeExact) {
  struct Case {
    const char* name;
    std::string text;
    bool isId;
    bool isOrigin;
  };
  const Case cases[] = {
      {"id", goodId, true, false},
      {"31 letters", goodId.substr(1), false, false},
      {"33 letters", goodId + "a", false, false},
      {"letter past p", "q" + goodId.substr(1), false, false},
      {"capital letter", "A" + goodId.substr(1), false, false},
      {"empty", "", false, false},
      {"origin", "chrome-extension://" + goodId + "/", false, true},
      {"origin without slash", "chrome-extension://" + goodId, false, false},
      {"origin with a path", "chrome-extension://" + goodId + "/page.html", false, false},
      {"origin with two slashes", "chrome-extension://" + goodId + "//", false, false},
      {"wildcard origin", "chrome-extension://*/", false, false},
      {"web origin", "https://" + goodId + "/", false, false},
      {"origin of a bad id", "chrome-extension://" + goodId.substr(1) + "z/", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isChromiumExtensionId(c.text), c.isId);
    EXPECT_EQ(isExtensionOrigin(c.text), c.isOrigin);
  }
  EXPECT_EQ(originOfExtension(goodId), "chrome-extension://" + goodId + "/");
}

TEST(ExtensionIds, FirefoxAddonIdsAreEmailLikeOrBracedGuids) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"bridge-test@velmor.example", true},
      {"a_b.c-d@e", true},
      {"@velmor.example", true},  // Firefox accepts an empty name
      {"{0123abcd-ABCD-4e5f-8a9b-0123456789ab}", true},
      {"", false},
      {"velmor.example", false},
      {"name@", false},
      {"two words@velmor.example", false},
      {"name@velmor example", false},
      {"quote\"@velmor.example", false},
      {"{0123abcd-ABCD-4e5f-8a9b-0123456789a}", false},
      {"{0123abcd-ABCD-4e5f-8a9b-0123456789ax}", false},
      {"0123abcd-ABCD-4e5f-8a9b-0123456789ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isFirefoxAddonId(c.text), c.accepted);
  }
}

TEST(BridgePath, MustBeAnExecutableFileThatStaysWhereItIs) {
  harness::TempHome home("register-input");
  std::string program = home.path() + "/velmor-bridge";
  std::string plainFile = home.path() + "/notes.txt";
  std::string link = home.path() + "/link-to-bridge";
  std::ofstream(program) << "#!/bin/sh\n";
  std::ofstream(plainFile) << "text\n";
  chmod(program.c_str(), 0755);
  chmod(plainFile.c_str(), 0644);
  ASSERT_EQ(symlink(program.c_str(), link.c_str()), 0);

  // Where macOS runs a downloaded app that is still quarantined and has not been moved.
  const std::string translocated =
      "/private/var/folders/x7/3k_5h0ds1xq9c8m_0000gn/T/AppTranslocation/"
      "6F2A8B0E-1C3D-4E5F-9A7B-2C4D6E8F0A1B/d/Velmor.app/Contents/MacOS/velmor-bridge";
  const std::string ownTranslocationFolder = home.path() + "/AppTranslocation/velmor-bridge";
  std::filesystem::create_directories(home.path() + "/AppTranslocation");
  std::filesystem::copy_file(program, ownTranslocationFolder);

  const std::string inTranslocation = "is inside an App Translocation folder";
  struct Case {
    const char* name;
    System system;
    std::string path;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"executable", System::linuxOs, program, std::nullopt},
      {"link to an executable", System::linuxOs, link, std::nullopt},
      {"relative", System::linuxOs, "velmor-bridge", "is not an absolute path"},
      {"empty", System::linuxOs, "", "is not an absolute path"},
      {"missing", System::linuxOs, home.path() + "/absent", "does not exist"},
      {"folder", System::linuxOs, home.path(), "is not a regular file"},
      {"not executable", System::linuxOs, plainFile, "is not executable"},
      {"macos: executable", System::macOs, program, std::nullopt},
      {"macos: not executable", System::macOs, plainFile, "is not executable"},
      {"macos: translocated", System::macOs, translocated, inTranslocation},
      {"macos: translocated, seen through /var", System::macOs, translocated.substr(8),
       inTranslocation},
      {"macos: a folder of that name elsewhere", System::macOs, ownTranslocationFolder,
       std::nullopt},
      {"linux: no translocation there", System::linuxOs, translocated, "does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<> bridge = checkBridgePath(c.system, c.path, *systemDisk());
    std::optional<std::string> problem;
    if (!bridge) problem = bridge.words();
    if (c.problem == inTranslocation) {
      ASSERT_TRUE(problem.has_value());
      EXPECT_TRUE(problem->starts_with(inTranslocation)) << *problem;
    } else {
      EXPECT_EQ(problem, c.problem);
    }
  }
}

TEST(HostManifest, ChromiumFamilyListsOriginsAndFirefoxListsAddonIds) {
  std::string origin = "chrome-extension://" + goodId + "/";
  std::string other = "chrome-extension://pppppppppppppppppppppppppppppppp/";
  EXPECT_EQ(manifestText(Family::chromium, "/usr/local/bin/velmor-bridge", {origin, other}),
            "{\n"
            "  \"name\": \"com.velmor.bridge\",\n"
            "  \"description\": \"Velmor bridge (written by velmor-register)\",\n"
            "  \"path\": \"/usr/local/bin/velmor-bridge\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_origins\": [\n"
            "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\",\n"
            "    \"chrome-extension://pppppppppppppppppppppppppppppppp/\"\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(
      manifestText(Family::firefox, "/opt/velmor/velmor-bridge", {"bridge-test@velmor.example"}),
      "{\n"
      "  \"name\": \"com.velmor.bridge\",\n"
      "  \"description\": \"Velmor bridge (written by velmor-register)\",\n"
      "  \"path\": \"/opt/velmor/velmor-bridge\",\n"
      "  \"type\": \"stdio\",\n"
      "  \"allowed_extensions\": [\n"
      "    \"bridge-test@velmor.example\"\n"
      "  ]\n"
      "}\n");
  EXPECT_EQ(manifestFileName(), "com.velmor.bridge.json");
}

TEST(HostManifest, PathIsEscapedAsJsonAndKeepsUtf8) {
  std::string text = manifestText(Family::chromium, "/home/zoë/a \"b\"\\c\td\x01", {});
  EXPECT_NE(text.find("  \"path\": \"/home/zoë/a \\\"b\\\"\\\\c\\td\\u0001\",\n"),
            std::string::npos)
      << text;
}

TEST(HostManifest, OnlyItsOwnTextCountsAsOwn) {
  std::string own = manifestText(Family::firefox, "/usr/bin/velmor-bridge", {"a@b"});
  std::string foreign = own;
  foreign.replace(foreign.find("Velmor bridge (written"), 6, "Other");
  std::string reflowed =
      R"json({"name":"com.velmor.bridge","description":"Velmor bridge (written by velmor-register)"})json";
  EXPECT_TRUE(isOwnManifest(own));
  EXPECT_TRUE(isOwnManifest(manifestText(Family::chromium, "/x", {})));
  EXPECT_FALSE(isOwnManifest(foreign));
  EXPECT_FALSE(isOwnManifest(reflowed));
  EXPECT_FALSE(isOwnManifest(""));
  EXPECT_FALSE(isOwnManifest(own.substr(0, 40)));
}

// Each thing in a manifest that stops a browser is found, by itself, and nothing else is.
TEST(ManifestCheck, FindsWhatWouldStopTheBrowser) {
  std::unique_ptr<Disk> disk = systemDisk();
  harness::TempHome home("manifest-check");
  const std::string bridge = harness::bridgePath();
  const std::string plainFile = home.path() + "/not-a-program";
  std::ofstream(plainFile) << "text\n";
  chmod(plainFile.c_str(), 0644);
  const std::string origin = "\"chrome-extension://" + goodId + "/\"";
  // A sound Chromium manifest, with `member` put in place of the member of the same name.
  auto chromium = [&](const std::string& replaced = "", const std::string& member = "") {
    std::vector<std::pair<std::string, std::string>> members = {
        {"name", "\"com.velmor.bridge\""},
        {"description", "\"hand-made\""},
        {"path", "\"" + bridge + "\""},
        {"type", "\"stdio\""},
        {"allowed_origins", "[" + origin + "]"}};
    std::string text = "{";
    for (const auto& [key, value] : members) {
      if (key == replaced && member.empty()) continue;
      text +=
          (text.size() > 1 ? "," : "") + (key == replaced ? member : "\"" + key + "\":" + value);
    }
    return text + "}";
  };
  const std::string firefox = R"({"name":"com.velmor.bridge","description":"","path":")" + bridge +
                              R"(","type":"stdio","allowed_extensions":["a@b"]})";
  using F = ManifestFault;
  struct Case {
    const char* name;
    Family family;
    std::string text;
    std::vector<ManifestProblem> problems;
  };
  const Case cases[] = {
      {"sound, Chromium", Family::chromium, chromium(), {}},
      {"sound, Firefox, whose description may be empty", Family::firefox, firefox, {}},
      // The parser's message is checked up to its position.
      {"empty, as a write cut short leaves it", Family::chromium, "", {{F::empty, ""}}},
      {"trailing comma",
       Family::chromium,
       chromium().substr(0, chromium().size() - 1) + ",}",
       {{F::notJson, "line 1, column "}}},
      {"not UTF-8", Family::chromium, "{\"name\":\"\xff\"}", {{F::notJson, "line 1, column "}}},
      {"a number too large for a double", Family::chromium,
       chromium("allowed_origins", R"("allowed_origins":[1e99999])"),
       {{F::notJson, "number overflow parsing '1e99999'"}}},
      {"a list", Family::chromium, "[" + chromium() + "]", {{F::notAnObject, "array"}}},
      {"nested deeper than any parser's stack",
       Family::chromium,
       std::string(100000, '[') + std::string(100000, ']'),
       {{F::notAnObject, "array"}}},
      {"another host",
       Family::chromium,
       chromium("name", R"("name":"com.velmor.other")"),
       {{F::wrongName, "\"com.velmor.other\""}}},
      {"name not a string",
       Family::chromium,
       chromium("name", R"("name":7)"),
       {{F::wrongName, "7"}}},
      {"no name", Family::chromium, chromium("name"), {{F::wrongName, ""}}},
      {"empty description, Chromium",
       Family::chromium,
       chromium("description", R"("description":"")"),
       {{F::noDescription, ""}}},
      {"no description",
       Family::firefox,
       R"({"name":"com.velmor.bridge","path":")" + bridge +
           R"(","type":"stdio","allowed_extensions":["a@b"]})",
       {{F::noDescription, ""}}},
      {"type pkcs11",
       Family::chromium,
       chromium("type", R"("type":"pkcs11")"),
       {{F::wrongType, "\"pkcs11\""}}},
      {"type not a string",
       Family::chromium,
       chromium("type", R"("type":["stdio"])"),
       {{F::wrongType, "[\"stdio\"]"}}},
      {"no path", Family::chromium, chromium("path"), {{F::noPath, ""}}},
      {"relative path",
       Family::chromium,
       chromium("path", R"("path":"bin/velmor-bridge")"),
       {{F::relativePath, "bin/velmor-bridge"}}},
      {"missing bridge",
       Family::chromium,
       chromium("path", R"("path":"/nonexistent/bridge")"),
       {{F::badBridge, " does not exist"}}},
      {"bridge not executable",
       Family::chromium,
       chromium("path", "\"path\":\"" + plainFile + "\""),
       {{F::badBridge, " is not executable"}}},
      {"a NUL inside the path",
       Family::chromium,
       chromium("path", "\"path\":\"" + bridge + "\\u0000x\""),
       {{F::badBridge, " holds a NUL character"}}},
      {"no allowed list",
       Family::chromium,
       chromium("allowed_origins"),
       {{F::noAllowedList, "allowed_origins"}}},
      {"allowed list not a list",
       Family::chromium,
       chromium("allowed_origins", "\"allowed_origins\":" + origin),
       {{F::noAllowedList, "allowed_origins"}}},
      {"empty allowed list",
       Family::chromium,
       chromium("allowed_origins", R"("allowed_origins":[])"),
       {{F::nothingAllowed, "allowed_origins"}}},
      {"a wildcard beside a sound origin",
       Family::chromium,
       chromium("allowed_origins",
                "\"allowed_origins\":[\"chrome-extension://*/\"," + origin + "]"),
       {{F::invalidAllowed, "\"chrome-extension://*/\""}}},
      {"Chromium's list in Firefox's manifest",
       Family::firefox,
       chromium(),
       {{F::noAllowedList, "allowed_extensions"}}},
      {"an add-on id that is not one",
       Family::firefox,
       R"({"name":"com.velmor.bridge","description":"","path":")" + bridge +
           R"(","type":"stdio","allowed_extensions":["a@b", 5]})",
       {{F::invalidAllowed, "5"}}},
      {"everything wrong at once",
       Family::chromium,
       R"({"name":1,"type":2,"path":3})",
       {{F::wrongName, "1"},
        {F::noDescription, ""},
        {F::wrongType, "2"},
        {F::noPath, ""},
        {F::noAllowedList, "allowed_origins"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestCheck check = checkManifestText(c.text, c.family, {System::linuxOs, *disk});
    ASSERT_EQ(check.problems.size(), c.problems.size());
    for (size_t index = 0; index < c.problems.size(); ++index) {
      const ManifestProblem& found = check.problems[index];
      EXPECT_EQ(found.fault, c.problems[index].fault);
      if (found.fault == F::notJson) {
        EXPECT_TRUE(found.detail.starts_with(c.problems[index].detail)) << found.detail;
      } else {
        EXPECT_EQ(found.detail, c.problems[index].detail);
      }
    }
  }

  ManifestCheck sound = checkManifestText(chromium(), Family::chromium, {System::linuxOs, *disk});
  EXPECT_EQ(sound.bridge, bridge);
  EXPECT_EQ(sound.allowed, std::vector<std::string>{"chrome-extension://" + goodId + "/"});
  EXPECT_EQ(sound.description, "hand-made");
  EXPECT_FALSE(sound.writtenByRegister);
  EXPECT_TRUE(checkManifestText(manifestText(Family::firefox, bridge, {"a@b"}), Family::firefox,
                                {System::linuxOs, *disk})
                  .writtenByRegister);
}

// Whatever is in a manifest's place is looked at without reading a pipe or a device, or more
// than a manifest's worth.
TEST(ManifestCheck, OnlyARegularFileIsRead) {
  std::unique_ptr<Disk> disk = systemDisk();
  ManifestReader onLinux{System::linuxOs, *disk};
  harness::TempHome home("manifest-file");
  const std::string path = home.path() + "/com.velmor.bridge.json";
  EXPECT_FALSE(checkManifestFile(path, Family::chromium, onLinux)->found);
  EXPECT_FALSE(
      checkManifestFile(home.path() + "/absent/com.velmor.bridge.json", Family::chromium, onLinux)
          ->found);

  // A folder is told empty, which may be removed as it is, or not.
  std::filesystem::create_directory(path);
  ManifestCheck folder = *checkManifestFile(path, Family::chromium, onLinux);
  EXPECT_TRUE(folder.found);
  EXPECT_EQ(folder.problems,
            (std::vector<ManifestProblem>{{ManifestFault::notAFile, "an empty folder"}}));
  std::filesystem::create_directory(path + "/inside");
  EXPECT_EQ(checkManifestFile(path, Family::chromium, onLinux)->problems,
            (std::vector<ManifestProblem>{{ManifestFault::notAFile, "a folder"}}));
  std::filesystem::remove_all(path);

  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  EXPECT_EQ(checkManifestFile(path, Family::chromium, onLinux)->problems,
            (std::vector<ManifestProblem>{{ManifestFault::notAFile, "a named pipe"}}));
  std::filesystem::remove(path);

  std::ofstream(path) << std::string(maxManifestBytes + 1, ' ');
  EXPECT_EQ(checkManifestFile(path, Family::chromium, onLinux)->problems,
            (std::vector<ManifestProblem>{{ManifestFault::tooLarge, ""}}));

  std::ofstream(path, std::ios::trunc) << manifestText(Family::chromium, harness::bridgePath(),
                                                       {"chrome-extension://" + goodId + "/"});
  ManifestCheck own = *checkManifestFile(path, Family::chromium, onLinux);
  EXPECT_TRUE(own.found);
  EXPECT_TRUE(own.problems.empty());
  EXPECT_TRUE(own.writtenByRegister);
}

}  // namespace
