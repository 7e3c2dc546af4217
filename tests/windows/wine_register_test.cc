// velmor-register.exe and the installer under Wine, against the prefix's real registry: write,
// list and remove; doctor on the set-ups users meet on Windows (a key naming a manifest that has
// gone, a manifest naming a bridge that has gone, a key under the other hive or view only, no app
// on the pipe) and on hostile ones (a key naming the programs' folder, a value that would run a
// command), each fix that is a command run as pasted through Wine's cmd and checked; Command
// Prompt's quoting over the table of hostile words, through the same cmd; and the MSI installed,
// used and uninstalled with nothing of ours left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "register/browsers/browser_table.h"
#include "register/doctor/command_words.h"
#include "support/bridge_harness.h"
#include "support/hostile_words.h"
#include "windows/wine_harness.h"

using namespace velmor;
using namespace velmor::registration;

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

// `text` in code page 437, which Wine's cmd reads a batch file in for the locale the tests run
// Wine in (a console takes what is pasted as it is; a batch file has to be in a code page).
std::string inOemCodePage(const std::string& text) {
  iconv_t convert = iconv_open("CP437", "UTF-8");
  EXPECT_NE(convert, reinterpret_cast<iconv_t>(-1));
  std::string out(text.size() * 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* at = out.data();
  size_t outLeft = out.size();
  EXPECT_NE(iconv(convert, &in, &inLeft, &at, &outLeft), static_cast<size_t>(-1)) << text;
  iconv_close(convert);
  out.resize(out.size() - outLeft);
  return out;
}

// Runs `lines` through Wine's cmd as a batch file, in `folder`, as a person would paste them at a
// prompt there; with delayed expansion of !NAME! on, as a user's settings may have it. What it
// printed, standard output and error, without Windows' line ends.
ProgramRun runAsPasted(const std::string& folder, const std::vector<std::string>& lines) {
  std::string batch = "@echo off\r\ncd /d " + windowsPath(folder) + "\r\n";
  for (const std::string& line : lines) batch += line + "\r\n";
  std::string file = folder + "/pasted.bat";
  std::ofstream(file, std::ios::binary) << inOemCodePage(batch);
  ProgramRun ran = runProgram("cmd", {"/v:on", "/c", windowsPath(file)});
  for (std::string* text : {&ran.out, &ran.err}) std::erase(*text, '\r');
  fs::remove(file);
  return ran;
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
  // Brave reads Chrome's key when Chromium's is not there. The names stand in one column as wide
  // as the longest (Thunderbird's).
  EXPECT_EQ(lineStarting(list.out, "brave"),
            "brave       registered  " + chromeKey + " -> " + windowsManifestOf("chrome"));
  EXPECT_EQ(lineStarting(list.out, "firefox"),
            "firefox     registered  " + mozillaKey + " -> " + windowsManifestOf("firefox"));

  // Chrome, installed for this user, still reads the key that Brave was given.
  putFile(localAppData() + "/Google/Chrome/Application/chrome.exe");
  ProgramRun brave = velmorRegister({"remove", "--browser", "brave"});
  fs::remove_all(localAppData() + "/Google");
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
  // Written again over the folders it made, which it judges and locks down again: under Wine they
  // read as the running account's own, so each is given to the administrators first, a call that
  // Wine takes and does not keep.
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
    std::string finding;        // the start of the problem line
    std::string fixCommand;     // what the fix's command ends with; run, it must clear the finding
    std::string fixStart = {};  // what it starts with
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
      // The write for every user goes to HKLM's 64-bit view, after the 32-bit one: a stale key
      // there goes first, by the same command.
      {"a policy that turns off the user's keys, and a stale key in HKLM's 32-bit view",
       [] {
         reg({"add", "HKLM\\Software\\Policies\\Google\\Chrome", "/v",
              "NativeMessagingUserLevelHosts", "/t", "REG_DWORD", "/d", "0", "/f"});
         reg({"add", "HKLM\\Software\\Google\\Chrome" + host, "/ve", "/d", "C:\\gone.json", "/f",
              "/reg:32"});
       },
       "chrome    problem  HKLM\\Software\\Wow6432Node\\Google\\Chrome" + host +
           " (32-bit view) names C:\\gone.json, which does not exist",
       " write --system --browser chrome --extension-id " + chromeId,
       "reg delete \"HKLM\\Software\\Google\\Chrome" + host + "\" /reg:32 /f && "},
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
    ASSERT_TRUE((problem + 1)->starts_with("chrome    fix      ")) << *(problem + 1);
    // The command alone on the line under the words: the program's full path, then its
    // arguments; run as pasted at a prompt.
    ASSERT_NE(problem + 2, all.end());
    const std::string& command = *(problem + 2);
    ASSERT_TRUE(command.starts_with(std::string(19, ' ') + c.fixStart)) << command;
    ASSERT_TRUE(command.ends_with(c.fixCommand)) << command;
    EXPECT_NE(command.find(windowsPath(programPath("velmor-register")) + " write"),
              std::string::npos)
        << command;
    TempHome folder("wine-fix");
    ProgramRun fixed = runAsPasted(folder.path(), {command});
    EXPECT_EQ(fixed.err, "") << command;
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
  TempHome home("wine-busy");
  const std::string record = home.path() + "/record";
  Companion app({"--no-echo", "--connections", "1", "--record", windowsPath(record)});
  Bridge first;
  writeBytes(first.input(), frame("first"));
  ASSERT_TRUE(fileComesToHold(record, frame("first"))) << "taken in by the app's one instance";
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

// Command Prompt's quoting over the table of hostile words, run through Wine's cmd with delayed
// expansion on: each word it quotes reaches velmor-register.exe as the one word it was, and runs
// nothing; each it refuses would not, quoted as it could be, and is said in words instead.
TEST(WindowsCommandWords, EachWordReachesTheProgramWholeThroughCmdOrIsRefused) {
  TempHome folder("wine-words");
  const std::string program = *promptWord(windowsPath(programPath("velmor-register")));
  const std::string known = "' (known: " + browserNames(platform::System::windows) + ")";
  for (const HostileWord& c : hostileWords()) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> word = promptWord(c.word);
    ASSERT_EQ(word.has_value(), c.safeInPrompt);
    // Double quotes are all Command Prompt has: a word that they cannot carry comes out changed,
    // or runs something. Words that a batch file cannot hold at all are not tried.
    if (!word && !c.safeInShell) continue;
    ProgramRun ran = runAsPasted(
        folder.path(), {program + " list --browser " + word.value_or("\"" + c.word + "\"")});
    bool whole = ran.err == "velmor-register: unknown browser '" + c.word + known + "\n";
    EXPECT_EQ(whole && ran.out.empty(), word.has_value()) << ran.out << ran.err;
    if (word) {
      EXPECT_FALSE(fs::exists(folder.path() + "/injected.txt"));
    }
    fs::remove(folder.path() + "/injected.txt");
  }
}

// velmor-register.exe and velmor-bridge.exe in C:\Program Files\Velmor, and Chrome's key naming
// that folder, a value that would run a command if it reached one, or another program's manifest:
// each fix, run as pasted through cmd, registers the bridge, leaves the folder and the file whole,
// and runs nothing hidden.
TEST_F(WindowsRegister, DoctorsFixesRunAsPastedTakeAwayNothingAKeyNamesAndRunNothingHidden) {
  const std::string folder = driveC() + "/Program Files/Velmor";
  const std::string other = driveC() + "/Hand & Made (x86)/m.json";
  fs::create_directories(folder);
  for (const char* name : {"velmor-register", "velmor-bridge"}) {
    fs::copy_file(programPath(name), folder + "/" + name + ".exe",
                  fs::copy_options::overwrite_existing);
  }
  putFile(driveC() + "/Program Files/Google/Chrome/Application/chrome.exe");
  const std::string injected = driveC() + "/injected.txt";
  const struct {
    const char* name;
    std::string value;
    std::string problem;  // the start of the problem line, after "chrome    problem  "
  } cases[] = {
      {"a key naming the programs' folder", "C:\\Program Files\\Velmor",
       "C:\\Program Files\\Velmor is a folder, not a file"},
      {"a key whose value would run a command",
       "C:\\nowhere\\x\" & echo injected> C:\\injected.txt & \"y.json",
       // Windows takes no name with a quote in it.
       "C:\\nowhere\\x\" & echo injected> C:\\injected.txt & \"y.json cannot be read"},
      {"a key naming another program's manifest", "C:\\Hand & Made (x86)\\m.json",
       "C:\\Hand & Made (x86)\\m.json has the type \"pkcs11\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putFile(other,
            "{\"name\": \"com.velmor.bridge\", \"description\": \"hand-made\", \"path\": "
            "\"C:\\\\Program Files\\\\Velmor\\\\velmor-bridge.exe\", \"type\": \"pkcs11\", "
            "\"allowed_origins\": [\"chrome-extension://" +
                chromeId + "/\"]}");
    ASSERT_EQ(reg({"add", chromeKey, "/ve", "/d", c.value, "/f"}).status, std::optional<int>(0));
    ProgramRun broken = run(folder + "/velmor-register.exe", {"doctor", "--browser", "chrome"});
    std::vector<std::string> all = lines(broken.out);
    auto problem = std::find(all.begin(), all.end(),
                             lineStarting(broken.out, "chrome    problem  " + c.problem));
    ASSERT_NE(problem, all.end()) << broken.out;
    ASSERT_LT(problem + 2, all.end()) << broken.out;
    const std::string& command = *(problem + 2);
    ASSERT_TRUE(command.starts_with(std::string(19, ' '))) << broken.out;
    EXPECT_EQ(command.find("injected"), std::string::npos) << command;
    EXPECT_EQ(command.find("Hand"), std::string::npos) << command;

    TempHome pasteFolder("wine-paste");
    ProgramRun fixed = runAsPasted(pasteFolder.path(), {command});
    EXPECT_EQ(fixed.err, "") << command;
    EXPECT_EQ(fixed.out.find("injected"), std::string::npos) << fixed.out;
    EXPECT_FALSE(fs::exists(injected));
    EXPECT_TRUE(fs::exists(folder + "/velmor-register.exe"));
    EXPECT_TRUE(fs::exists(folder + "/velmor-bridge.exe"));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(keyValue(chromeKey), windowsManifestOf("chrome")) << command;
    ProgramRun again = run(folder + "/velmor-register.exe", {"doctor", "--browser", "chrome"});
    EXPECT_EQ(lineStarting(again.out, "chrome    problem  "), "") << again.out;
    reg({"delete", chromeKey, "/f"});
    fs::remove_all(localAppData() + "/Velmor");
  }
  fs::remove_all(folder);
  fs::remove_all(driveC() + "/Hand & Made (x86)");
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
