// velmor-register.exe and the installer under Wine, against the prefix's real registry: write,
// list and remove; doctor on the set-ups users meet on Windows (a key naming a manifest that has
// gone, a manifest naming a bridge that has gone, a key under the other hive or view only, no app
// on the pipe), each fix that is a command run and checked; and the MSI installed, used and
// uninstalled with nothing of ours left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/bridge_harness.h"
#include "windows/wine_harness.h"

namespace {

using namespace harness;
using namespace wine;
namespace fs = std::filesystem;

const std::string chromeId = "ldfideoggalmmmcjfbmgpnpggbpinoae";
const std::string addonId = "bridge-test@velmor.example";
const std::string host = "\\NativeMessagingHosts\\com.velmor.bridge";
const std::string chromeKey = "HKCU\\Software\\Google\\Chrome" + host;
const std::string chromiumKey = "HKCU\\Software\\Chromium" + host;
const std::string edgeKey = "HKCU\\Software\\Microsoft\\Edge" + host;
const std::string mozillaKey = "HKCU\\Software\\Mozilla" + host;

// The prefix's C: drive and this user's folders in it, as Linux sees them and as Windows does.
std::string driveC() {
  return std::string(VELMOR_WINE_PREFIX) + "/drive_c";
}
std::string userName() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_name : "root";
}
std::string localAppData() {
  return driveC() + "/users/" + userName() + "/AppData/Local";
}
std::string windowsLocalAppData() {
  return "C:\\users\\" + userName() + "\\AppData\\Local";
}
std::string manifestOf(const std::string& folder) {
  return localAppData() + "/Velmor/NativeMessagingHosts/" + folder + "/com.velmor.bridge.json";
}
std::string windowsManifestOf(const std::string& folder) {
  return windowsLocalAppData() + "\\Velmor\\NativeMessagingHosts\\" + folder +
         "\\com.velmor.bridge.json";
}

// A program's run with Windows' line ends taken out of what it printed.
ProgramRun run(const std::string& program, const std::vector<std::string>& arguments) {
  ProgramRun result = runProgram(program, arguments);
  for (std::string* text : {&result.out, &result.err}) std::erase(*text, '\r');
  return result;
}
ProgramRun reg(const std::vector<std::string>& arguments) {
  return run("reg", arguments);
}
ProgramRun velmorRegister(const std::vector<std::string>& arguments) {
  return run(programPath("velmor-register"), arguments);
}

// The default value of `key`, or none when reg finds no key.
std::optional<std::string> keyValue(const std::string& key, const std::string& view = {}) {
  std::vector<std::string> arguments = {"query", key, "/ve"};
  if (!view.empty()) arguments.push_back(view);
  ProgramRun query = reg(arguments);
  if (query.status != std::optional<int>(0)) return std::nullopt;
  size_t at = query.out.find("REG_SZ");
  if (at == std::string::npos) return std::string();
  std::string value = query.out.substr(at + 6);
  value.erase(0, value.find_first_not_of(' '));
  return value.substr(0, value.find('\n'));
}

bool keyExists(const std::string& key) {
  return reg({"query", key}).status == std::optional<int>(0);
}

void putFile(const std::string& path, const std::string& text = {}) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Takes away whatever a test left of ours: keys, manifests, the fake browsers.
void clearRegistrations() {
  for (const std::string& key :
       {std::string("HKCU\\Software\\Google"), std::string("HKCU\\Software\\Chromium"),
        std::string("HKCU\\Software\\Microsoft\\Edge"), std::string("HKCU\\Software\\Mozilla"),
        std::string("HKCU\\Software\\Wow6432Node"), std::string("HKCU\\Software\\Velmor"),
        std::string("HKLM\\Software\\Google"), std::string("HKLM\\Software\\Mozilla"),
        std::string("HKLM\\Software\\Policies\\Google")}) {
    reg({"delete", key, "/f"});
  }
  reg({"delete", "HKLM\\Software\\Google", "/f", "/reg:32"});
  std::error_code ignored;
  fs::remove_all(localAppData() + "/Velmor", ignored);
  fs::remove_all(driveC() + "/ProgramData/Velmor", ignored);
  fs::remove_all(driveC() + "/Program Files/Google", ignored);
  fs::remove_all(driveC() + "/Program Files/Mozilla Firefox", ignored);
}

// One frame through the bridge at `bridge` (a Linux path), started as Chrome starts it, to the
// companion and back; what came back.
std::string relayThrough(const std::string& bridge, const std::string& message) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "WINEPREFIX=" VELMOR_WINE_PREFIX,
                                          "WINESERVER=" VELMOR_WINESERVER, "WINEDEBUG=-all",
                                          "WINEDLLOVERRIDES=mscoree,mshtml="};
  if (const char* home = std::getenv("HOME")) environment.push_back(std::string("HOME=") + home);
  pid_t pid = spawnProgram({VELMOR_WINE64, bridge, "chrome-extension://" + chromeId + "/"},
                           environment, in[0], out[1], devNull);
  close(in[0]);
  close(out[1]);
  close(devNull);
  writeBytes(in[1], frame(message));
  std::string echoed = readBytes(out[0], frame(message).size(), 30000ms);
  close(in[1]);
  EXPECT_EQ(waitForExitOf(pid, 30000ms), std::optional<int>(0));
  close(out[0]);
  return echoed;
}

// A command line as a Windows prompt splits it: at spaces, but not inside double quotes.
std::vector<std::string> commandWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

class WindowsRegister : public ::testing::Test {
 protected:
  void SetUp() override { clearRegistrations(); }
  void TearDown() override { clearRegistrations(); }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    all.push_back(text.substr(start, end - start));
  }
  return all;
}

// The line of `text` that starts with `start`, or empty.
std::string lineStarting(const std::string& text, const std::string& start) {
  for (const std::string& line : lines(text)) {
    if (line.starts_with(start)) return line;
  }
  return {};
}

TEST_F(WindowsRegister, WriteListAndRemoveWorkOnTheRegistryAndTheManifests) {
  std::string bridge = windowsPath(programPath("velmor-bridge"));
  ProgramRun dry =
      velmorRegister({"write", "--browser", "chrome", "--browser", "firefox", "--bridge", bridge,
                      "--extension-id", chromeId, "--firefox-extension", addonId, "--dry-run"});
  ASSERT_EQ(dry.status, std::optional<int>(0)) << dry.err;
  EXPECT_NE(dry.out.find("chrome: would set " + chromeKey + " to " + windowsManifestOf("chrome")),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("firefox: would write " + windowsManifestOf("firefox")),
            std::string::npos);
  EXPECT_FALSE(keyExists(chromeKey));
  EXPECT_FALSE(fs::exists(localAppData() + "/Velmor"));

  ProgramRun write =
      velmorRegister({"write", "--browser", "chrome", "--browser", "firefox", "--bridge", bridge,
                      "--extension-id", chromeId, "--firefox-extension", addonId});
  ASSERT_EQ(write.status, std::optional<int>(0)) << write.err;
  EXPECT_EQ(keyValue(chromeKey), windowsManifestOf("chrome"));
  EXPECT_EQ(keyValue(mozillaKey), windowsManifestOf("firefox"));
  // HKCU\Software is one key for 32-bit and 64-bit programs: a browser finds it through either.
  EXPECT_EQ(keyValue(chromeKey, "/reg:32"), windowsManifestOf("chrome"));
  EXPECT_NE(readFile(manifestOf("chrome")).find("\"chrome-extension://" + chromeId + "/\""),
            std::string::npos);
  EXPECT_NE(readFile(manifestOf("firefox")).find("\"path\": \"Z:\\\\"), std::string::npos);

  ProgramRun list = velmorRegister({"list"});
  ASSERT_EQ(list.status, std::optional<int>(0)) << list.err;
  // Brave reads Chrome's key when Chromium's is not there.
  EXPECT_EQ(lineStarting(list.out, "brave"),
            "brave     registered  " + chromeKey + " -> " + windowsManifestOf("chrome"));
  EXPECT_EQ(lineStarting(list.out, "firefox"),
            "firefox   registered  " + mozillaKey + " -> " + windowsManifestOf("firefox"));

  // Chrome still reads the key that Brave was given.
  ProgramRun brave = velmorRegister({"remove", "--browser", "brave"});
  EXPECT_EQ(brave.status, std::optional<int>(0));
  EXPECT_NE(brave.out.find("brave: left " + chromeKey), std::string::npos) << brave.out;
  EXPECT_TRUE(keyValue(chromeKey).has_value());

  ProgramRun remove = velmorRegister({"remove"});
  ASSERT_EQ(remove.status, std::optional<int>(0)) << remove.err;
  EXPECT_FALSE(keyExists("HKCU\\Software\\Google"));
  EXPECT_FALSE(keyExists("HKCU\\Software\\Mozilla"));
  EXPECT_FALSE(fs::exists(localAppData() + "/Velmor"));
  EXPECT_EQ(velmorRegister({"remove"}).out, "no registrations to remove\n");
}

// For every user: the manifest in the program data folder, the key in HKLM's 64-bit view, which
// every browser reads after HKCU.
TEST_F(WindowsRegister, SystemScopeUsesProgramDataAndHklm) {
  const std::string machineKey = "HKLM\\Software\\Mozilla" + host;
  ProgramRun write =
      velmorRegister({"write", "--system", "--browser", "firefox", "--bridge",
                      windowsPath(programPath("velmor-bridge")), "--firefox-extension", addonId});
  ASSERT_EQ(write.status, std::optional<int>(0)) << write.err;
  std::string manifest =
      "C:\\ProgramData\\Velmor\\NativeMessagingHosts\\firefox\\com.velmor.bridge.json";
  EXPECT_EQ(keyValue(machineKey, "/reg:64"), manifest);
  EXPECT_FALSE(keyValue(machineKey, "/reg:32").has_value());
  EXPECT_FALSE(keyExists(mozillaKey));
  EXPECT_NE(velmorRegister({"list", "--system", "--browser", "firefox"})
                .out.find("firefox   registered  " + machineKey + " (64-bit view) -> " + manifest),
            std::string::npos);
  // Written again over the folders it made, which it judges and locks down again (under Wine
  // they read as the user's own, which may be the administrator writing).
  ProgramRun again =
      velmorRegister({"write", "--system", "--browser", "firefox", "--bridge",
                      windowsPath(programPath("velmor-bridge")), "--firefox-extension", addonId});
  EXPECT_EQ(again.status, std::optional<int>(0)) << again.err;
  // Nothing but the manifest: no temporary file left beside it.
  std::vector<std::string> names;
  for (const auto& entry :
       fs::directory_iterator(driveC() + "/ProgramData/Velmor/NativeMessagingHosts/firefox")) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"com.velmor.bridge.json"});
  ProgramRun remove = velmorRegister({"remove", "--system", "--browser", "firefox"});
  EXPECT_EQ(remove.status, std::optional<int>(0)) << remove.err;
  EXPECT_FALSE(keyValue(machineKey, "/reg:64").has_value());
  EXPECT_FALSE(fs::exists(driveC() + "/ProgramData/Velmor"));
}

// Something in the place of the system's manifest folder is not written through.
TEST_F(WindowsRegister, SystemScopeRefusesAFileWhereItsFolderGoes) {
  putFile(driveC() + "/ProgramData/Velmor/NativeMessagingHosts", "not a folder");
  ProgramRun write =
      velmorRegister({"write", "--system", "--browser", "firefox", "--bridge",
                      windowsPath(programPath("velmor-bridge")), "--firefox-extension", addonId});
  EXPECT_EQ(write.status, std::optional<int>(2));
  EXPECT_EQ(write.err,
            "velmor-register: C:\\ProgramData\\Velmor\\NativeMessagingHosts is not a "
            "folder; nothing was written\n");
  EXPECT_FALSE(keyExists("HKLM\\Software\\Mozilla" + host));
}

TEST_F(WindowsRegister, AnotherProgramsKeyOrManifestIsNeitherReplacedNorRemoved) {
  std::string bridge = windowsPath(programPath("velmor-bridge"));
  putFile(localAppData() + "/Other/other.json", "{\"name\": \"com.velmor.bridge\"}");
  std::string other = windowsLocalAppData() + "\\Other\\other.json";
  reg({"add", chromeKey, "/ve", "/d", other, "/f"});
  ProgramRun write = velmorRegister(
      {"write", "--browser", "chrome", "--bridge", bridge, "--extension-id", chromeId});
  EXPECT_EQ(write.status, std::optional<int>(2));
  EXPECT_NE(write.err.find("a manifest velmor-register did not write; nothing was written"),
            std::string::npos)
      << write.err;
  ProgramRun remove = velmorRegister({"remove", "--browser", "chrome"});
  EXPECT_EQ(remove.status, std::optional<int>(1));
  EXPECT_EQ(keyValue(chromeKey), other);
  fs::remove_all(localAppData() + "/Other");
}

// A browser that looks installed, an App Paths entry naming the companion, and the bridge
// registered for Chrome: doctor's healthy set-up, which each case then breaks.
class WindowsDoctor : public WindowsRegister {
 protected:
  void SetUp() override {
    WindowsRegister::SetUp();
    putFile(driveC() + "/Program Files/Google/Chrome/Application/chrome.exe");
    ASSERT_EQ(registerChrome().status, std::optional<int>(0));
  }
  static ProgramRun registerChrome(const std::string& bridge = {}) {
    return velmorRegister({"write", "--browser", "chrome", "--bridge",
                           bridge.empty() ? windowsPath(programPath("velmor-bridge")) : bridge,
                           "--extension-id", chromeId});
  }
  static ProgramRun doctor() { return velmorRegister({"doctor", "--browser", "chrome"}); }
  AppPathsEntry appPaths_{windowsPath(programPath("velmor-companion"))};
};

TEST_F(WindowsDoctor, AHealthySetUpIsAllWell) {
  Companion app;
  ProgramRun report = doctor();
  EXPECT_EQ(report.status, std::optional<int>(0)) << report.out;
  EXPECT_NE(report.out.find("chrome    ok       key read first: " + chromeKey), std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("app       ok       the app is listening there, as this user"),
            std::string::npos);
  EXPECT_NE(report.out.find("app       ok       launch: Velmor.exe through HKLM\\Software\\"
                            "Microsoft\\Windows\\CurrentVersion\\App Paths\\Velmor.exe"),
            std::string::npos)
      << report.out;
  EXPECT_EQ(lines(report.out).back(),
            "all is well: Google Chrome can start the bridge, and the bridge can reach the app");
}

TEST_F(WindowsDoctor, EachBrokenSetUpIsNamedAndItsCommandFixesIt) {
  std::string copy = std::string(VELMOR_WINE_PREFIX) + "/drive_c/velmor-bridge-copy.exe";
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    std::string finding;     // the start of the problem line
    std::string fixCommand;  // what the fix line ends with; run, it must clear the finding
  };
  const std::string writeChrome = " write --browser chrome --extension-id " + chromeId;
  const Case cases[] = {
      {"a key naming a manifest that has gone", [] { fs::remove(manifestOf("chrome")); },
       "chrome    problem  " + chromeKey + " names " + windowsManifestOf("chrome") +
           ", which does not exist",
       writeChrome},
      {"a manifest naming a bridge that has gone",
       [&] {
         fs::copy_file(programPath("velmor-bridge"), copy, fs::copy_options::overwrite_existing);
         ASSERT_EQ(registerChrome(windowsPath(copy)).status, std::optional<int>(0));
         fs::remove(copy);
       },
       "chrome    problem  " + windowsManifestOf("chrome") + " names the bridge " +
           windowsPath(copy) + ", which does not exist",
       writeChrome},
      // Every browser reads HKLM's 32-bit view before its 64-bit one: a stale key left there by a
      // 32-bit installer wins over a sound one. A key of the user's is read before either.
      {"a stale key in HKLM's 32-bit view before a sound one in its 64-bit view",
       [] {
         reg({"delete", chromeKey, "/f"});
         reg({"add", "HKLM\\Software\\Google\\Chrome" + host, "/ve", "/d", "C:\\gone.json", "/f",
              "/reg:32"});
         reg({"add", "HKLM\\Software\\Google\\Chrome" + host, "/ve", "/d",
              windowsManifestOf("chrome"), "/f", "/reg:64"});
       },
       "chrome    problem  HKLM\\Software\\Wow6432Node\\Google\\Chrome" + host +
           " (32-bit view) names C:\\gone.json, which does not exist",
       writeChrome},
      // Managed machines may keep the Chromium family to HKLM's keys.
      {"a policy that turns off the user's keys",
       [] {
         reg({"add", "HKLM\\Software\\Policies\\Google\\Chrome", "/v",
              "NativeMessagingUserLevelHosts", "/t", "REG_DWORD", "/d", "0", "/f"});
       },
       "chrome    problem  no key: Google Chrome looks only under HKLM",
       " write --system --browser chrome --extension-id " + chromeId},
      {"a key in HKCU's Wow6432Node only, where no browser looks",
       [] {
         reg({"delete", chromeKey, "/f"});
         reg({"add", "HKCU\\Software\\Wow6432Node\\Google\\Chrome" + host, "/ve", "/d",
              windowsManifestOf("chrome"), "/f"});
       },
       "chrome    problem  no key: Google Chrome looks for " + chromeKey, writeChrome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(registerChrome().status, std::optional<int>(0));
    c.breakIt();
    ProgramRun broken = doctor();
    EXPECT_EQ(broken.status, std::optional<int>(1)) << broken.out;
    std::vector<std::string> all = lines(broken.out);
    auto problem = std::find_if(all.begin(), all.end(), [&](const std::string& line) {
      return line.starts_with(c.finding);
    });
    ASSERT_NE(problem, all.end()) << broken.out;
    ASSERT_NE(problem + 1, all.end());
    const std::string& fix = *(problem + 1);
    ASSERT_TRUE(fix.starts_with("chrome    fix      ")) << fix;
    ASSERT_TRUE(fix.ends_with(c.fixCommand)) << fix;
    // The command as printed after the words: the program's full path, then its arguments,
    // each in double quotes where it has a space.
    std::vector<std::string> words = commandWords(fix.substr(fix.find(": ") + 2));
    ASSERT_FALSE(words.empty());
    std::string program = words.front();
    std::vector<std::string> arguments(words.begin() + 1, words.end());
    EXPECT_EQ(program, windowsPath(programPath("velmor-register")));
    ProgramRun fixed = velmorRegister(arguments);
    EXPECT_EQ(fixed.status, std::optional<int>(0)) << fixed.err;
    ProgramRun again = doctor();
    EXPECT_EQ(lineStarting(again.out, c.finding), "") << again.out;
    // What the case put where write does not reach.
    reg({"delete", "HKCU\\Software\\Wow6432Node", "/f"});
    for (const char* view : {"/reg:32", "/reg:64"}) {
      reg({"delete", "HKLM\\Software\\Google", "/f", view});
    }
    reg({"delete", "HKLM\\Software\\Policies\\Google", "/f"});
    fs::remove_all(driveC() + "/ProgramData/Velmor");
  }
}

// Every browser reads HKLM through the 32-bit view first; a key there alone is found, and doctor
// says where.
TEST_F(WindowsDoctor, AKeyInTheOtherHiveAndViewOnlyIsFoundThere) {
  reg({"delete", chromeKey, "/f"});
  reg({"add", "HKLM\\Software\\Google\\Chrome" + host, "/ve", "/d", windowsManifestOf("chrome"),
       "/f", "/reg:32"});
  Companion app;
  ProgramRun report = doctor();
  EXPECT_EQ(report.status, std::optional<int>(0)) << report.out;
  EXPECT_NE(report.out.find("chrome    ok       key read first: HKLM\\Software\\Wow6432Node\\"
                            "Google\\Chrome" +
                            host + " (32-bit view)"),
            std::string::npos)
      << report.out;
  ProgramRun list = velmorRegister({"list", "--browser", "chrome"});
  EXPECT_NE(list.out.find("registered  HKLM\\Software\\Wow6432Node\\Google\\Chrome"),
            std::string::npos)
      << list.out;
}

// With nobody on the pipe, the bridge starts the app through App Paths: usable while that entry
// names a program, not once it names none.
TEST_F(WindowsDoctor, ThePipeServedByNobodyIsUsableOnlyWithAnAppPathsEntry) {
  ProgramRun report = doctor();
  EXPECT_EQ(report.status, std::optional<int>(0)) << report.out;
  EXPECT_NE(report.out.find("app       note     the app is not running (no pipe "
                            "\\\\.\\pipe\\Velmor.bridge.S-"),
            std::string::npos)
      << report.out;
  reg({"add", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Velmor.exe", "/ve",
       "/d", "C:\\nowhere\\Velmor.exe", "/f"});
  ProgramRun missing = doctor();
  EXPECT_EQ(missing.status, std::optional<int>(1)) << missing.out;
  EXPECT_NE(missing.out.find("names C:\\nowhere\\Velmor.exe, which does not exist, so the bridge "
                             "cannot start the app"),
            std::string::npos)
      << missing.out;
}

// An App Paths entry of the kind installers write, REG_EXPAND_SZ with a variable and quotes, is
// judged as the bridge reads it: expanded, unquoted, and before the machine's entry.
TEST_F(WindowsDoctor, AnAppPathsEntryWithVariablesIsJudgedAsTheBridgeExpandsIt) {
  const std::string userEntry =
      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Velmor.exe";
  putFile(localAppData() + "/Velmor/App/velmor-companion.exe");
  fs::copy_file(programPath("velmor-companion"),
                localAppData() + "/Velmor/App/velmor-companion.exe",
                fs::copy_options::overwrite_existing);
  ProgramRun added = reg({"add", userEntry, "/ve", "/t", "REG_EXPAND_SZ", "/d",
                          "\"%LOCALAPPDATA%\\Velmor\\App\\velmor-companion.exe\"", "/f"});
  ASSERT_EQ(added.status, std::optional<int>(0)) << added.out << added.err;
  ProgramRun report = doctor();
  EXPECT_EQ(report.status, std::optional<int>(0)) << report.out;
  EXPECT_NE(report.out.find("app       ok       launch: Velmor.exe through " + userEntry + ": " +
                            windowsLocalAppData() + "\\Velmor\\App\\velmor-companion.exe"),
            std::string::npos)
      << report.out;
  reg({"delete", userEntry, "/f"});
}

// All the pipe's instances taken, by a bridge the app has not let go: doctor says so after one
// attempt, and the app still counts as reachable.
TEST_F(WindowsDoctor, ABusyPipeIsToldAsBusy) {
  Companion app({"--no-echo", "--connections", "1"});
  Bridge first;
  writeBytes(first.input(), frame("first"));
  usleep(500000);  // taken in by the app's one instance
  ProgramRun report = doctor();
  EXPECT_EQ(report.status, std::optional<int>(0)) << report.out;
  EXPECT_NE(report.out.find("app       problem  the app serves \\\\.\\pipe\\Velmor.bridge.S-"),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("but took no connection within 250 ms: the app is busy or frozen"),
            std::string::npos);
  EXPECT_TRUE(lines(report.out).back().starts_with("usable, but fix the 1 problem above"))
      << report.out;
  first.closeInput();
  EXPECT_EQ(first.waitForExit(), std::optional<int>(0));
}

// The installer as a user runs it: installed, its keys and files there, a frame through the
// installed bridge to the app, doctor all well, and after its uninstall nothing of ours.
TEST_F(WindowsRegister, TheInstallerInstallsWorksAndLeavesNothingBehind) {
  std::string msi = std::string(VELMOR_WINDOWS_PROGRAMS) + "/velmor-bridge.msi";
  ASSERT_TRUE(fs::exists(msi)) << msi;
  ProgramRun install = run("msiexec", {"/i", windowsPath(msi), "/qn"});
  ASSERT_EQ(install.status, std::optional<int>(0)) << install.out << install.err;

  std::string programs = localAppData() + "/Programs/Velmor";
  EXPECT_TRUE(fs::exists(programs + "/velmor-bridge.exe"));
  EXPECT_TRUE(fs::exists(programs + "/velmor-register.exe"));
  const std::pair<std::string, std::string> keys[] = {
      {chromeKey, "chrome"}, {chromiumKey, "chromium"}, {edgeKey, "edge"}, {mozillaKey, "firefox"}};
  for (const auto& [key, folder] : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(keyValue(key), windowsManifestOf(folder));
    EXPECT_TRUE(fs::exists(manifestOf(folder)));
  }

  {
    Companion app;
    std::string message = "{\"hello\":\"from the installed bridge\"}";
    EXPECT_EQ(relayThrough(programs + "/velmor-bridge.exe", message), frame(message));

    putFile(driveC() + "/Program Files/Google/Chrome/Application/chrome.exe");
    putFile(driveC() + "/Program Files/Mozilla Firefox/firefox.exe");
    AppPathsEntry appPaths(windowsPath(programPath("velmor-companion")));
    ProgramRun report = run(programs + "/velmor-register.exe", {"doctor"});
    EXPECT_EQ(report.status, std::optional<int>(0)) << report.out;
    EXPECT_TRUE(lines(report.out).back().starts_with("all is well: ")) << report.out;
    EXPECT_EQ(report.out.find("problem"), std::string::npos) << report.out;
  }

  ProgramRun uninstall = run("msiexec", {"/x", windowsPath(msi), "/qn"});
  ASSERT_EQ(uninstall.status, std::optional<int>(0)) << uninstall.out << uninstall.err;
  for (const auto& [key, folder] : keys) EXPECT_FALSE(keyExists(key)) << key;
  EXPECT_FALSE(keyExists("HKCU\\Software\\Velmor"));
  EXPECT_FALSE(fs::exists(programs));
  EXPECT_FALSE(fs::exists(localAppData() + "/Velmor"));
}

}  // namespace
