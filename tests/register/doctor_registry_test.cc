// velmor-register doctor where registry keys name the manifests and the app serves a pipe
// (Windows), run here over an in-memory disk and registry: what it finds of each set-up, and each
// fix it prints as a command, run as Command Prompt would run it, after which the finding is gone.
// Wine's own cmd runs them in tests/windows.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "register/doctor/registry/examine.h"
#include "register/manifests/host_manifest.h"
#include "register/program/command_line.h"
#include "register/registrations/commands.h"
#include "support/registry_machine.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

using namespace harness;
using platform::System;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The Windows doctor over the same machine: the bridge registered for Chrome, an App Paths entry
// naming the app, nobody on the pipe.
struct DoctorMachine : WindowsMachine {
  DoctorMachine() {
    disk.programs.insert(app);
    EXPECT_EQ(write({"chrome"}).status, done);
    input.folders = request({}).folders.windows;
    input.pipeName = "\\\\.\\pipe\\Velmor.bridge.S-1-5-21-1";
    input.pipe = {AppPipeState::listening};
    input.launchCommand = {"Velmor.exe"};
    input.appPaths = {"HKLM\\" + appPaths, app};
    input.ownProgram = "C:\\Program Files\\Velmor\\velmor-register.exe";
    input.ownBridge = bridge;
    input.browsers = {findBrowser("chrome")};
    input.buildOrigins = {chromeOrigin};
  }
  DoctorReport examine() { return examineOnWindows(input, stores()); }

  const std::string app = "C:\\Program Files\\Velmor\\Velmor.exe";
  const std::string appPaths =
      "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Velmor.exe";
  WindowsDoctorInput input;
};

const Finding* problemStarting(const DoctorReport& report, const std::string& start) {
  for (const Finding& finding : report.findings) {
    if (finding.severity == Severity::problem && finding.text.starts_with(start)) return &finding;
  }
  return nullptr;
}

TEST(WindowsDoctor, AHealthySetUpIsAllWell) {
  DoctorMachine machine;
  DoctorReport report = machine.examine();
  EXPECT_EQ(report.status, 0) << reportText(report);
  EXPECT_EQ(report.verdict,
            "all is well: Google Chrome can start the bridge, and the bridge can reach the app");
  EXPECT_TRUE(contains(reportText(report),
                       "chrome    ok       key read first: " + registryKeyText(chromeKey)));
}

// The words of a command as Command Prompt splits them: at spaces, but not inside double quotes,
// which it drops.
std::vector<std::string> promptWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool inWord = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (c == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// Runs a command that doctor printed, as Command Prompt would on the machine: its steps joined by
// "&&", each "reg delete KEY [/reg:NN] /f" or velmor-register.exe with its arguments, read by its
// own parser; never a command that removes a file or folder, which a key's value may name. Returns
// the status of the last step run.
int runPrinted(DoctorMachine& machine, const std::string& command) {
  size_t start = 0;
  for (;;) {
    size_t end = command.find(" && ", start);
    std::vector<std::string> words = promptWords(command.substr(start, end - start));
    EXPECT_FALSE(words.empty()) << command;
    if (words.empty()) return 1;
    int status = 1;
    if (words[0] == "reg") {
      EXPECT_TRUE(words.size() >= 4 && words[1] == "delete" && words.back() == "/f") << command;
      bool machineWide = words[2].starts_with("HKLM\\");
      RegistryKey key{machineWide ? RegistryHive::localMachine : RegistryHive::currentUser,
                      RegistryView::shared, words[2].substr(5)};
      if (words.size() == 5)
        key.view = words[3] == "/reg:32" ? RegistryView::bits32 : RegistryView::bits64;
      status = machine.registry.removeKey(key) ? 0 : 1;
    } else {
      EXPECT_EQ(words[0], machine.input.ownProgram) << command;
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      Result<RegisterArguments> arguments =
          parseRegisterArguments(static_cast<int>(argv.size()), argv.data());
      EXPECT_TRUE(arguments) << command << ": " << (arguments ? "" : arguments.words());
      if (!arguments) return 2;
      EXPECT_EQ(arguments->command, RegisterCommand::write) << command;
      RegisterRequest asked = arguments->request;
      asked.os = System::windows;
      asked.folders.windows = machine.request({}).folders.windows;
      asked.bridge = arguments->bridge.value_or(bridge);
      CommandOutput done = writeRegistrations(asked, machine.stores());
      EXPECT_EQ(done.err, "") << command;
      status = done.status;
    }
    if (status != 0 || end == std::string::npos) return status;
    start = end + 4;
  }
}

// Each broken set-up gives a problem, and its fix, printed as a command, run as Command Prompt
// would run it, clears the problem: with a build that names its extensions, and with one that
// names none, where the ids come from the manifest there or the fix is words with no word to fill
// in.
TEST(WindowsDoctor, EachBrokenSetUpIsNamedAndItsCommandFixesIt) {
  const std::string keyText = registryKeyText(chromeKey);
  const std::string hklm32 =
      "HKLM\\Software\\Wow6432Node\\Google\\Chrome" + host + " (32-bit view)";
  const RegistryKey systemKey{RegistryHive::localMachine, RegistryView::bits64,
                              "Software\\Google\\Chrome" + host};
  const std::string systemManifest = manifestOf("chrome", "C:\\ProgramData");
  auto foreign = [](std::string text) {
    std::string own(manifestDescription);
    text.replace(text.find(own), own.size(), "installed by hand");
    return text;
  };
  struct Case {
    const char* name;
    std::function<void(DoctorMachine&)> breakIt;
    std::string problem;       // the start of the problem's text
    std::string command = {};  // how the fix's command starts and ends; none when it is words alone
    std::string commandEnd = {};
    bool aboutTheBuildsIds = false;  // only a build that names ids has the problem
    std::string kept = {};           // a file or folder that the fix leaves where it is
  };
  const std::string velmorFolder = "C:\\Program Files\\Velmor";
  const RegistryKey policy{RegistryHive::localMachine, RegistryView::bits64,
                           "Software\\Policies\\Google\\Chrome"};
  auto userHostsOff = [&](DoctorMachine& m) {
    m.registry.put(policy, "");
    m.registry.at(policy).numbers["NativeMessagingUserLevelHosts"] = 0;
  };
  const std::string writeSystem = "write --system --browser chrome --extension-id " + chromeId;
  const std::string writeChrome = "write --browser chrome --extension-id " + chromeId;
  const Case cases[] = {
      {"a key naming a manifest that has gone",
       [](DoctorMachine& m) { m.disk.files.erase(manifestOf("chrome")); },
       keyText + " names " + manifestOf("chrome") + ", which does not exist", "", writeChrome},
      {"a manifest naming a bridge that has gone",
       [](DoctorMachine& m) {
         m.disk.files[manifestOf("chrome")] =
             manifestText(Family::chromium, "C:\\gone\\velmor-bridge.exe", {chromeOrigin});
       },
       manifestOf("chrome") + " names the bridge C:\\gone\\velmor-bridge.exe, which does not exist",
       "", writeChrome},
      {"a manifest that does not allow the build's extension",
       [](DoctorMachine& m) {
         m.disk.files[manifestOf("chrome")] = manifestText(
             Family::chromium, bridge, {"chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/"});
       },
       manifestOf("chrome") + " does not allow " + chromeOrigin, "",
       "--extension-id ponmlkjihgfedcbaponmlkjihgfedcba --extension-id " + chromeId, true},
      {"a hand-made manifest that does not allow the build's extension",
       [&](DoctorMachine& m) {
         m.registry.put(chromeKey, "C:\\Other\\m.json");
         m.disk.files["C:\\Other\\m.json"] = foreign(manifestText(
             Family::chromium, bridge, {"chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/"}));
       },
       "C:\\Other\\m.json does not allow " + chromeOrigin,
       "reg delete \"HKCU\\Software\\Google\\Chrome" + host + "\" /f && ",
       "--extension-id ponmlkjihgfedcbaponmlkjihgfedcba --extension-id " + chromeId, true,
       "C:\\Other\\m.json"},
      {"a hand-made manifest of no JSON",
       [](DoctorMachine& m) {
         m.registry.put(chromeKey, "C:\\Other\\m.json");
         m.disk.files["C:\\Other\\m.json"] = "{";
       },
       "C:\\Other\\m.json is not valid JSON",
       "reg delete \"HKCU\\Software\\Google\\Chrome" + host + "\" /f && ", writeChrome, false,
       "C:\\Other\\m.json"},
      // Write would refuse another's file in its own place, which no command removes: words.
      {"a hand-made manifest where velmor-register writes its own",
       [](DoctorMachine& m) { m.disk.files[manifestOf("chrome")] = "{"; },
       manifestOf("chrome") + " is not valid JSON"},
      {"the system's manifest, written by velmor-register, naming a bridge that has gone",
       [&](DoctorMachine& m) {
         (void)m.registry.removeKey(chromeKey);
         m.registry.put(systemKey, systemManifest);
         m.disk.files[systemManifest] =
             manifestText(Family::chromium, "C:\\gone\\velmor-bridge.exe", {chromeOrigin});
       },
       systemManifest + " names the bridge C:\\gone\\velmor-bridge.exe", "",
       "write --system --browser chrome --extension-id " + chromeId},
      {"a stale key in HKLM's 32-bit view, read before the user's is gone",
       [](DoctorMachine& m) {
         (void)m.registry.removeKey(chromeKey);
         m.registry.put(
             {RegistryHive::localMachine, RegistryView::bits32, "Software\\Google\\Chrome" + host},
             "C:\\gone.json");
       },
       hklm32 + " names C:\\gone.json, which does not exist", "", writeChrome},
      {"a policy that turns off the user's keys", userHostsOff,
       "no key: Google Chrome looks only under HKLM", "", writeSystem},
      // The write for every user goes to HKLM's 64-bit view, which the stale key in the 32-bit
      // view is read before: that key goes first.
      {"a policy that turns off the user's keys, and a stale key in HKLM's 32-bit view",
       [&](DoctorMachine& m) {
         userHostsOff(m);
         m.registry.put(
             {RegistryHive::localMachine, RegistryView::bits32, "Software\\Google\\Chrome" + host},
             "C:\\gone.json");
       },
       hklm32 + " names C:\\gone.json, which does not exist",
       "reg delete \"HKLM\\Software\\Google\\Chrome" + host + "\" /reg:32 /f && ", writeSystem},
      {"a policy that turns off the user's keys, and a hand-made manifest for every user",
       [&](DoctorMachine& m) {
         userHostsOff(m);
         m.registry.put(systemKey, "C:\\Other\\m.json");
         m.disk.files["C:\\Other\\m.json"] = "{";
       },
       "C:\\Other\\m.json is not valid JSON",
       "reg delete \"HKLM\\Software\\Google\\Chrome" + host + "\" /reg:64 /f && ", writeSystem,
       false, "C:\\Other\\m.json"},
      // A key's value is data: the key goes, never what it names.
      {"a key naming the folder of the programs",
       [&](DoctorMachine& m) {
         m.disk.folders.insert(velmorFolder);
         m.registry.put(chromeKey, velmorFolder);
       },
       velmorFolder + " is a folder, not a file",
       "reg delete \"HKCU\\Software\\Google\\Chrome" + host + "\" /f && ", writeChrome, false,
       velmorFolder},
      {"a key naming a hand-made manifest",
       [&](DoctorMachine& m) {
         m.registry.put(chromeKey, "C:\\Other\\m.json");
         m.disk.files["C:\\Other\\m.json"] = "[]";
       },
       "C:\\Other\\m.json holds a JSON array",
       "reg delete \"HKCU\\Software\\Google\\Chrome" + host + "\" /f && ", writeChrome, false,
       "C:\\Other\\m.json"},
      {"a key whose value would run a command",
       [](DoctorMachine& m) {
         m.registry.put(chromeKey, "C:\\nowhere\\x\" & echo injected> C:\\injected.txt & \"y.json");
       },
       keyText + " names C:\\nowhere\\x\" & echo injected", "", writeChrome},
      // Brave reads Chromium's key before Chrome's, which is the one its own write makes: the fix
      // writes Chromium's again, where Brave reads it.
      {"Brave taking Chromium's key, naming velmor-register's manifest with a bridge gone",
       [](DoctorMachine& m) {
         m.input.browsers = {findBrowser("brave")};
         RegistryKey chromiumKey{RegistryHive::currentUser, RegistryView::shared,
                                 "Software\\Chromium" + host};
         m.registry.put(chromiumKey, manifestOf("chromium"));
         m.disk.files[manifestOf("chromium")] =
             manifestText(Family::chromium, "C:\\gone\\velmor-bridge.exe", {chromeOrigin});
       },
       manifestOf("chromium") + " names the bridge C:\\gone\\velmor-bridge.exe", "",
       "write --browser chromium --extension-id " + chromeId},
      {"the App Paths entry names no program",
       [](DoctorMachine& m) {
         m.input.pipe = {AppPipeState::noPipe};
         m.disk.programs.erase(m.app);
       },
       "HKLM\\" +
           std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Velmor.exe") +
           " names C:\\Program Files\\Velmor\\Velmor.exe, which does not exist"},
      {"the pipe served by another user",
       [](DoctorMachine& m) { m.input.pipe = {AppPipeState::otherUser}; },
       "\\\\.\\pipe\\Velmor.bridge.S-1-5-21-1 is served by a process of another user"},
  };
  const std::regex placeholder("\\b(ID|PATH|ADDON-ID)\\b");
  for (bool buildNamesIds : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (buildNamesIds ? "" : ", with no ids in the build"));
      DoctorMachine machine;
      if (!buildNamesIds && c.aboutTheBuildsIds) continue;
      if (!buildNamesIds) machine.input.buildOrigins.clear();
      c.breakIt(machine);
      DoctorReport broken = machine.examine();
      const Finding* problem = problemStarting(broken, c.problem);
      ASSERT_NE(problem, nullptr) << reportText(broken);
      EXPECT_FALSE(std::regex_search(problem->advice, placeholder)) << problem->advice;
      if (c.commandEnd.empty()) continue;
      std::string program = "\"" + machine.input.ownProgram + "\" ";
      if (buildNamesIds) {
        EXPECT_EQ(broken.status, 1) << reportText(broken);
        EXPECT_TRUE(problem->command.starts_with(c.command + program)) << problem->command;
        EXPECT_TRUE(problem->command.ends_with(c.commandEnd)) << problem->command;
      }
      if (problem->command.empty()) {
        // Only where nothing names the extensions is the fix words alone.
        EXPECT_FALSE(buildNamesIds) << problem->advice;
        EXPECT_TRUE(contains(problem->advice, "this build of Velmor names no extension"))
            << problem->advice;
        continue;
      }
      EXPECT_EQ(problem->command.find("injected"), std::string::npos) << problem->command;
      EXPECT_EQ(runPrinted(machine, problem->command), 0) << problem->command;
      DoctorReport after = machine.examine();
      EXPECT_EQ(problemStarting(after, c.problem), nullptr) << reportText(after);
      if (!c.kept.empty()) {
        EXPECT_TRUE(machine.disk.exists(c.kept)) << c.kept;
        EXPECT_TRUE(machine.disk.exists(bridge));
      }
    }
  }
}

// The fix names velmor-register.exe by its full path, quoted for Command Prompt; where that
// path is not known, cannot be written safely there, or no bridge is beside it, the fix is words
// that name what to give, with none left to fill in.
TEST(WindowsDoctor, AFixNamesItsProgramSafelyOrIsWords) {
  const struct {
    const char* name;
    std::string program;
    bool bridgeBeside;
    std::string words;  // in the advice, when there is no command
  } cases[] = {
      {"a path with blanks", "C:\\Program Files\\Velmor\\velmor-register.exe", true, ""},
      {"a path with what Command Prompt takes for its own",
       "C:\\Velmor & Co (x86)^\\velmor-register.exe", true, ""},
      {"no bridge beside it", "C:\\Program Files\\Velmor\\velmor-register.exe", false,
       "giving it --bridge and the full path of a velmor-bridge.exe"},
      {"its own path unknown", "", true, "(the path of velmor-register.exe is not known here)"},
      {"a percent sign in its path", "C:\\100%PATH%\\velmor-register.exe", true,
       "(its path, C:\\100%PATH%\\velmor-register.exe, cannot be written safely in a command)"},
      {"an exclamation mark in its path", "C:\\Velmor!\\velmor-register.exe", true,
       "cannot be written safely in a command"},
      {"a double quote in its path", "C:\\Velmor\"\\velmor-register.exe", true,
       "cannot be written safely in a command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoctorMachine machine;
    machine.input.ownProgram = c.program;
    if (!c.bridgeBeside) machine.input.ownBridge.clear();
    machine.disk.files.erase(manifestOf("chrome"));
    DoctorReport report = machine.examine();
    const Finding* problem = problemStarting(report, registryKeyText(chromeKey) + " names");
    ASSERT_NE(problem, nullptr) << reportText(report);
    if (c.words.empty()) {
      EXPECT_TRUE(problem->runnable) << problem->advice;
      EXPECT_EQ(runPrinted(machine, problem->command), 0) << problem->command;
      continue;
    }
    EXPECT_EQ(problem->command, "");
    EXPECT_TRUE(contains(problem->advice, "use velmor-register.exe's write for Google Chrome"))
        << problem->advice;
    EXPECT_TRUE(contains(problem->advice, c.words)) << problem->advice;
  }
}

}  // namespace
