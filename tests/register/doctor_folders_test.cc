// velmor-register doctor where browsers find the host in folders (Linux and macOS), as a
// function: each broken set-up of a temporary machine, the findings it gives, and each fix that
// is a command, run as a user would, after which the finding is gone; and where it looks for the
// app's desktop file.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/local_socket.h"
#include "register/doctor/command_words.h"
#include "register/doctor/folders/app_check.h"
#include "register/doctor/folders/examine.h"
#include "register/manifests/host_manifest.h"
#include "register/registrations/commands.h"
#include "support/bridge_harness.h"
#include "support/doctor_machine.h"
#include "support/hand_made_manifest.h"
#include "support/tool_process.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

using harness::putFile;
using platform::System;
using tools_test::runTool;
using tools_test::ToolRun;

const std::string chromeId = "abcdefghijklmnopabcdefghijklmnop";
const std::string chromeOrigin = "chrome-extension://" + chromeId + "/";
const std::string otherId = "pppppppppppppppppppppppppppppppp";
const std::string addonId = "bridge-test@velmor.example";
const std::string buildDir = std::filesystem::path(VELMOR_REGISTER_PATH).parent_path();
// Where velmor-register write puts the bridge by default, and doctor compares with.
const std::string ownBridge = buildDir + "/velmor-bridge";

// A machine where all is well: Chromium installed under the root, its manifest written by
// velmor-register in the home, the app listening there, and its launcher and desktop file under
// the root. Each broken set-up changes one thing of it.
class Machine : public harness::DoctorMachine {
 public:
  Machine() : DoctorMachine("/usr/bin/gtk-launch", "com.velmor.app") {
    registerWith(ownBridge);
    input.os = System::linuxOs;
    input.folders = userFoldersOf(System::linuxOs, home.path(), "", "");
    input.folders.root = root.path();
    input.dataHome = home.path() + "/.local/share";
    input.socketPath = home.socketPath();
    input.launchCommand = {"/usr/bin/gtk-launch", "com.velmor.app"};
    input.appId = "com.velmor.app";
    input.display = ":0";
    input.ownBridge = ownBridge;
    input.browsers = {findBrowser("chromium")};
    input.buildOrigins = {chromeOrigin};
  }

  void registerWith(const std::string& bridge, const std::string& origin = chromeOrigin) {
    RegisterRequest request{System::linuxOs, userFoldersOf(System::linuxOs, home.path(), "", "")};
    request.browsers = {findBrowser("chromium")};
    request.bridge = bridge;
    request.origins = {origin};
    NoRegistry registry;
    CommandOutput written = writeRegistrations(request, {*disk, registry});
    ASSERT_EQ(written.status, done) << written.err;
  }
  // Chromium a Flatpak of this user's alone, its sandbox set up by write when `setUp`.
  void flatpakChromium(bool setUp) {
    std::filesystem::remove(root.path() + "/usr/lib/chromium/chromium");
    std::filesystem::create_directories(home.path() +
                                        "/.local/share/flatpak/app/org.chromium.Chromium");
    if (setUp) setUpSandbox("chromium");
  }
  // write, as the user runs it, for `browser`, its Flatpak's sandbox included.
  void setUpSandbox(const std::string& browser) {
    RegisterRequest request{System::linuxOs, userFoldersOf(System::linuxOs, home.path(), "", "")};
    request.dataHome = input.dataHome;
    request.browsers = {findBrowser(browser)};
    request.bridge = ownBridge;
    request.origins = {chromeOrigin};
    request.addonIds = {addonId};
    NoRegistry registry;
    CommandOutput written = writeRegistrations(request, {*disk, registry});
    ASSERT_EQ(written.status, done) << written.err;
  }
  std::string sandbox(const std::string& id = "org.chromium.Chromium") const {
    return home.path() + "/.var/app/" + id;
  }
  std::string sandboxManifest() const {
    return sandbox() + "/config/chromium/NativeMessagingHosts/com.velmor.bridge.json";
  }
  std::string bridgeCopy() const { return sandbox() + "/data/Velmor/velmor-bridge"; }
  std::string sandboxEndpoint() const { return sandbox() + "/data/Velmor/bridge.sock"; }
  // `text` with {sandbox}, {sandbox manifest}, {copy} and {endpoint} filled in, then expand's.
  std::string fill(std::string text) const {
    const std::pair<std::string, std::string> names[] = {{"{sandbox manifest}", sandboxManifest()},
                                                         {"{copy}", bridgeCopy()},
                                                         {"{endpoint}", sandboxEndpoint()},
                                                         {"{sandbox}", sandbox()}};
    for (const auto& [name, value] : names) {
      for (size_t at; (at = text.find(name)) != std::string::npos;) {
        text.replace(at, name.size(), value);
      }
    }
    return expand(text);
  }

  // Runs `command` with sh as the user of this machine would.
  ToolRun runAsUser(const std::string& command) const {
    return runTool("/bin/sh", {"-c", command}, {},
                   {"HOME=" + home.path(), "PATH=" + buildDir + ":/usr/bin:/bin"});
  }

  DoctorInput input;
  std::unique_ptr<Disk> disk = systemDisk();
  // The app serving the sandbox of Chromium's Flatpak, as velmor_listen(NULL, ...) does.
  std::optional<harness::AppListener> sandboxApp;
};

std::string handMade(const std::string& bridge,
                     const std::vector<std::pair<std::string, std::string>>& changes) {
  return handMadeManifest(bridge, chromeOrigin, changes);
}

const Finding* findingStarting(const DoctorReport& report, const std::string& subject,
                               Severity severity, const std::string& start) {
  for (const Finding& finding : report.findings) {
    if (finding.subject == subject && finding.severity == severity &&
        finding.text.starts_with(start)) {
      return &finding;
    }
  }
  return nullptr;
}

std::string shown(const DoctorReport& report) {
  return reportText(report);
}

TEST(Doctor, AHealthyMachineIsAllWell) {
  Machine machine;
  DoctorReport report = examine(machine.input, *machine.disk);
  EXPECT_EQ(report.status, 0) << shown(report);
  EXPECT_EQ(report.verdict,
            "all is well: Chromium can start the bridge, and the bridge can reach the app");
  for (const Finding& finding : report.findings) {
    EXPECT_EQ(finding.severity, Severity::ok) << finding.text;
  }
}

TEST(Doctor, EachBrokenSetUpIsNamedAndEachFixThatIsACommandWorks) {
  auto rewrite = [](Machine& m, const std::string& text) { putFile(m.userManifest(), text, 0644); };
  auto installFirefox = [](Machine& m) {
    std::filesystem::remove(m.root.path() + "/usr/lib/chromium/chromium");
    putFile(m.root.path() + "/usr/lib/firefox-esr/firefox-esr", "#!/bin/sh\n", 0755);
    m.input.browsers = {findBrowser("firefox")};
    m.input.buildAddonIds = {addonId};
  };
  // Firefox a Flatpak of the user's alone, with a manifest of velmor-register's on the host.
  auto flatpakFirefox = [&](Machine& m) {
    installFirefox(m);
    std::filesystem::remove(m.root.path() + "/usr/lib/firefox-esr/firefox-esr");
    std::filesystem::create_directories(m.home.path() +
                                        "/.local/share/flatpak/app/org.mozilla.firefox");
    RegisterRequest request{System::linuxOs, userFoldersOf(System::linuxOs, m.home.path(), "", "")};
    request.browsers = {findBrowser("firefox")};
    request.bridge = ownBridge;
    request.addonIds = {addonId};
    NoRegistry registry;
    ASSERT_EQ(writeRegistrations(request, {*m.disk, registry}).status, done);
  };
  auto noHome = [](Machine& m, const std::string& home) {
    m.input.folders = userFoldersOf(System::linuxOs, home, "", "");
    m.input.folders.root = m.root.path();
    m.input.socketPath = home + "/.local/share/Velmor/bridge.sock";
  };
  const std::string foreignFix =
      "velmor-register did not write it and will not replace it: correct it by hand, or replace "
      "it: rm {user} && velmor-register write --browser chromium --extension-id " +
      chromeId;
  const std::string writeAgain =
      "write it again: velmor-register write --browser chromium --extension-id " + chromeId;
  struct Case {
    const char* name;
    std::function<void(Machine&)> breakIt;
    std::string subject;
    Severity severity;
    std::string text;    // the start of the finding's text
    std::string advice;  // the start of its words and command; empty when there must be none
    bool runnable;       // its advice has a command that fixes it
    int status;
  };
  const Case cases[] = {
      {"no manifest", [](Machine& m) { std::filesystem::remove(m.userManifest()); }, "chromium",
       Severity::problem, "no manifest: Chromium looks for {user}, then in the system's folders",
       "register the bridge: velmor-register write --browser chromium --extension-id " + chromeId,
       true, 1},
      {"a manifest cut short",
       [&](Machine& m) {
         std::string text = harness::readFile(m.userManifest());
         rewrite(m, text.substr(0, text.size() - 6));
       },
       "chromium", Severity::problem, "{user} is not valid JSON: line ", writeAgain, true, 1},
      {"an empty manifest, as an interrupted write leaves", [&](Machine& m) { rewrite(m, ""); },
       "chromium", Severity::problem, "{user} is empty, as an interrupted write leaves it",
       writeAgain, true, 1},
      {"another host's name",
       [&](Machine& m) {
         rewrite(m, handMade(harness::bridgePath(), {{"name", "\"com.velmor.other\""}}));
       },
       "chromium", Severity::problem,
       "{user} names the host \"com.velmor.other\", not \"com.velmor.bridge\"", foreignFix, true,
       1},
      {"another type",
       [&](Machine& m) {
         rewrite(m, handMade(harness::bridgePath(), {{"type", "\"pkcs11\""}}));
       },
       "chromium", Severity::problem, "{user} has the type \"pkcs11\", not \"stdio\"", foreignFix,
       true, 1},
      {"the bridge gone",
       [](Machine& m) {
         m.registerWith(m.otherBridge());
         std::filesystem::remove(m.home.path() + "/velmor-bridge");
       },
       "chromium", Severity::problem,
       "{user} names the bridge {home}/velmor-bridge, which does not exist",
       "point it at the bridge beside velmor-register: velmor-register write --browser chromium "
       "--extension-id " +
           chromeId,
       true, 1},
      {"the bridge not executable",
       [](Machine& m) {
         m.registerWith(m.otherBridge());
         chmod((m.home.path() + "/velmor-bridge").c_str(), 0644);
       },
       "chromium", Severity::problem,
       "{user} names the bridge {home}/velmor-bridge, which is not executable",
       "make it executable, or install velmor-bridge again: chmod +x {home}/velmor-bridge", true,
       1},
      {"no extension allowed",
       [&](Machine& m) {
         rewrite(m, handMade(harness::bridgePath(), {{"allowed_origins", "[]"}}));
       },
       "chromium", Severity::problem,
       "{user} allows no extension: its \"allowed_origins\" list is empty",
       "velmor-register did not write it and will not replace it", true, 1},
      {"a wildcard origin",
       [&](Machine& m) {
         rewrite(m, handMade(harness::bridgePath(),
                             {{"allowed_origins", "[\"chrome-extension://*/\"]"}}));
       },
       "chromium", Severity::problem,
       "{user} lists \"chrome-extension://*/\" in \"allowed_origins\": not an extension origin",
       "velmor-register did not write it", true, 1},
      {"the build's extension not allowed",
       [](Machine& m) { m.registerWith(ownBridge, "chrome-extension://" + otherId + "/"); },
       "chromium", Severity::problem,
       "{user} does not allow " + chromeOrigin +
           ", which this build of Velmor uses, so it cannot connect",
       "write it again with them: velmor-register write --browser chromium --extension-id " +
           otherId + " --extension-id " + chromeId,
       true, 1},
      {"a sound manifest someone else wrote",
       [&](Machine& m) { rewrite(m, handMade(ownBridge, {})); }, "chromium", Severity::note,
       "{user} was not written by velmor-register (its description is \"hand-made\"), which will "
       "neither replace nor remove it",
       "", false, 0},
      {"a bridge of one's own", [](Machine& m) { m.registerWith(m.otherBridge()); }, "chromium",
       Severity::note,
       "the manifest starts {home}/velmor-bridge, not the velmor-bridge beside velmor-register (",
       "if that is not meant: velmor-register write --browser chromium --extension-id " + chromeId,
       true, 0},
      {"a broken user manifest before a sound system one",
       [&](Machine& m) {
         putFile(m.root.path() + "/usr/bin/velmor-bridge", "#!/bin/sh\n", 0755);
         putFile(m.systemManifest(),
                 manifestText(Family::chromium, "/usr/bin/velmor-bridge", {chromeOrigin}), 0644);
         rewrite(m, "{");
       },
       "chromium", Severity::problem,
       "{system} is never read: Chromium reads the broken {user} first",
       "remove the broken one: rm {user}", true, 1},
      // sudo searches a PATH of its own: a fix run through it names velmor-register by its path.
      {"a system manifest naming a bridge that has gone",
       [](Machine& m) {
         std::filesystem::remove(m.userManifest());
         putFile(m.systemManifest(),
                 manifestText(Family::chromium, "/usr/bin/velmor-bridge", {chromeOrigin}), 0644);
         m.input.ownProgram = VELMOR_REGISTER_PATH;
       },
       "chromium", Severity::problem,
       "{system} names the bridge /usr/bin/velmor-bridge, which does not exist",
       "on the system installed from {root}, point it at the bridge beside velmor-register: sudo " +
           std::string(VELMOR_REGISTER_PATH) +
           " write --system --browser chromium --extension-id " + chromeId,
       false, 1},
      {"a system manifest behind a sound user one",
       [](Machine& m) { putFile(m.systemManifest(), harness::readFile(m.userManifest()), 0644); },
       "chromium", Severity::note, "{system} is not read: Chromium reads {user} first", "", false,
       0},
      {"Firefox passes over a broken user manifest",
       [&](Machine& m) {
         installFirefox(m);
         putFile(m.root.path() + "/usr/bin/velmor-bridge", "#!/bin/sh\n", 0755);
         putFile(m.root.path() + "/usr/lib/mozilla/native-messaging-hosts/com.velmor.bridge.json",
                 manifestText(Family::firefox, "/usr/bin/velmor-bridge", {addonId}), 0644);
         putFile(m.home.path() + "/.mozilla/native-messaging-hosts/com.velmor.bridge.json", "[]",
                 0644);
       },
       "firefox", Severity::note,
       "{home}/.mozilla/native-messaging-hosts/com.velmor.bridge.json: Firefox passes over it, as "
       "it holds a JSON array, not an object",
       "velmor-register did not write it", true, 0},
      {"a Snap, and the script that starts it in Chromium's place",
       [](Machine& m) {
         std::filesystem::remove(m.root.path() + "/usr/lib/chromium/chromium");
         putFile(m.root.path() + "/snap/bin/chromium", "", 0755);
         putFile(m.root.path() + "/usr/bin/chromium-browser",
                 "#!/bin/sh\nexec /snap/bin/chromium \"$@\"\n", 0755);
       },
       "chromium", Severity::problem,
       "installed as a Snap ({root}/snap/bin/chromium): Chromium in a Snap cannot start programs "
       "outside its sandbox, the bridge included",
       "install Chromium from a .deb or .rpm package instead, and use that one; on Debian: sudo "
       "apt-get install chromium",
       false, 1},
      // A browser in a Flatpak reads the manifest in its sandbox, and starts the bridge copy there,
      // which reaches the app only while it runs and serves the sandbox.
      {"a Flatpak Chromium, its sandbox not set up", [](Machine& m) { m.flatpakChromium(false); },
       "chromium", Severity::problem,
       "no manifest in its Flatpak's sandbox: Chromium there looks for {sandbox manifest}",
       "set the sandbox up: velmor-register write --browser chromium --extension-id " + chromeId,
       true, 1},
      {"a Flatpak Chromium set up, and the app serving its sandbox",
       [](Machine& m) {
         m.flatpakChromium(true);
         m.sandboxApp.emplace(m.sandboxEndpoint());
       },
       "chromium", Severity::ok, "the app serves the sandbox at {endpoint}", "", false, 0},
      {"a Flatpak Chromium set up, and the app not running",
       [](Machine& m) {
         m.flatpakChromium(true);
         m.app.reset();
       },
       "chromium", Severity::note,
       "the app is not running: Chromium in its Flatpak reaches it only while it runs, since the "
       "bridge cannot start it from inside the sandbox",
       "start Velmor; it serves the sandbox at {endpoint}", false, 1},
      {"a Flatpak Chromium set up, and the app running but not serving its sandbox",
       [](Machine& m) { m.flatpakChromium(true); }, "chromium", Severity::problem,
       "the app runs (it listens at {socket}) but does not serve the sandbox: nothing listens at "
       "{endpoint}",
       "an app that serves with velmor_listen(NULL, ...)", false, 1},
      {"the bridge copy gone",
       [](Machine& m) {
         m.flatpakChromium(true);
         std::filesystem::remove(m.bridgeCopy());
       },
       "chromium", Severity::problem,
       "{sandbox manifest} names the bridge {copy}, which does not exist",
       "point it at the bridge beside velmor-register: velmor-register write --browser chromium "
       "--extension-id " +
           chromeId,
       true, 1},
      {"the bridge copy not executable",
       [](Machine& m) {
         m.flatpakChromium(true);
         chmod(m.bridgeCopy().c_str(), 0644);
       },
       "chromium", Severity::problem,
       "{sandbox manifest} names the bridge {copy}, which is not executable",
       "make it executable, or install velmor-bridge again: chmod +x {copy}", true, 1},
      {"a link in the bridge copy's place",
       [](Machine& m) {
         m.flatpakChromium(true);
         std::filesystem::remove(m.bridgeCopy());
         std::filesystem::create_symlink(ownBridge, m.bridgeCopy());
       },
       "chromium", Severity::problem,
       "{copy} is a symbolic link or a special file, not a file, where velmor-register puts its "
       "copy of the bridge",
       "it is in a place of velmor-register's: rm {copy} && velmor-register write --browser "
       "chromium --extension-id " +
           chromeId,
       true, 1},
      {"an older bridge copy",
       [](Machine& m) {
         m.flatpakChromium(true);
         putFile(m.bridgeCopy(), "#!/bin/sh\n", 0755);
         m.sandboxApp.emplace(m.sandboxEndpoint());
       },
       "chromium", Severity::note,
       "{copy} is not the same as the velmor-bridge beside velmor-register (" + ownBridge +
           "): an older copy, say",
       "copy it again: velmor-register write --browser chromium --extension-id " + chromeId, true,
       0},
      {"a link on the way to the bridge copy",
       [](Machine& m) {
         m.flatpakChromium(false);
         std::filesystem::create_directories(m.home.path() + "/elsewhere");
         std::filesystem::create_directories(m.sandbox());
         std::filesystem::create_symlink(m.home.path() + "/elsewhere", m.sandbox() + "/data");
       },
       "chromium", Severity::problem,
       "{sandbox}/data is not a folder (a symbolic link, say), nor does Velmor serve the sandbox "
       "through it",
       "make it a folder of its own, then run doctor again", false, 1},
      {"a broken manifest of someone else's in the sandbox",
       [](Machine& m) {
         m.flatpakChromium(true);
         putFile(m.sandboxManifest(), handMade(m.bridgeCopy(), {{"type", "\"pkcs11\""}}), 0644);
       },
       "chromium", Severity::problem, "{sandbox manifest} has the type \"pkcs11\", not \"stdio\"",
       "velmor-register did not write it and will not replace it: correct it by hand, or replace "
       "it: rm {sandbox manifest} && velmor-register write --browser chromium --extension-id " +
           chromeId,
       true, 1},
      {"a sandbox manifest naming a bridge the sandbox cannot see",
       [](Machine& m) {
         m.flatpakChromium(true);
         putFile(m.sandboxManifest(), manifestText(Family::chromium, ownBridge, {chromeOrigin}),
                 0644);
       },
       "chromium", Severity::problem,
       "{sandbox manifest} names the bridge " + ownBridge +
           ", outside the sandbox's folder {sandbox}: Chromium there cannot see it",
       "write it again: velmor-register write --browser chromium --extension-id " + chromeId, true,
       1},
      {"a Flatpak gone, its sandbox's set-up left",
       [](Machine& m) {
         m.flatpakChromium(true);
         std::filesystem::remove_all(m.home.path() + "/.local/share/flatpak");
       },
       "chromium", Severity::note,
       "no Flatpak of Chromium is installed, but its sandbox's folder {sandbox} still holds "
       "velmor-register's set-up for it",
       "it does no harm; to take it away, with the manifests of Chromium here: velmor-register "
       "remove --browser chromium",
       true, 1},
      {"a Flatpak Zen, which reads what its Flatpak does not keep",
       [](Machine& m) {
         std::filesystem::create_directories(m.home.path() +
                                             "/.local/share/flatpak/app/app.zen_browser.zen");
         m.input.browsers = {findBrowser("zen")};
       },
       "zen", Severity::problem,
       "installed as a Flatpak ({home}/.local/share/flatpak/app/app.zen_browser.zen), which reads "
       "~/.mozilla/native-messaging-hosts inside its sandbox: a folder the Flatpak does not keep, "
       "so no manifest can be put where it reads",
       "let it ask xdg-native-messaging-proxy, which reads the host's manifests; or install Zen "
       "from a package; or have the Flatpak keep the folder, then write again: flatpak override "
       "--user --persist=.mozilla app.zen_browser.zen",
       false, 1},
      // Firefox in a Flatpak asks xdg-native-messaging-proxy when a preference of its profile
      // says so; the proxy then starts the bridge outside from the host's manifests, if it is
      // installed and the Flatpak may talk to it.
      {"a Flatpak Firefox asking the proxy, which answers it",
       [&](Machine& m) {
         flatpakFirefox(m);
         m.setUpSandbox("firefox");
         putFile(m.home.path() + "/.local/share/flatpak/app/org.mozilla.firefox/current/active/"
                                 "metadata",
                 "[Application]\nname=org.mozilla.firefox\n\n[Session Bus Policy]\n"
                 "org.freedesktop.NativeMessagingProxy=talk\n",
                 0644);
         putFile(m.root.path() +
                     "/usr/share/dbus-1/services/org.freedesktop.NativeMessagingProxy.service",
                 "[D-BUS Service]\nName=org.freedesktop.NativeMessagingProxy\n", 0644);
         putFile(m.sandbox("org.mozilla.firefox") + "/.mozilla/firefox/abc.default/prefs.js",
                 "user_pref(\"widget.use-xdg-desktop-portal.native-messaging-proxy\", 2);\n",
                 0644);
       },
       "firefox", Severity::ok,
       "Firefox in its Flatpak asks xdg-native-messaging-proxy "
       "(widget.use-xdg-desktop-portal.native-messaging-proxy is 2 in "
       "{home}/.var/app/org.mozilla.firefox/.mozilla/firefox/abc.default/prefs.js), installed here "
       "({root}/usr/share/dbus-1/services/org.freedesktop.NativeMessagingProxy.service) and open "
       "to "
       "it ({home}/.local/share/flatpak/app/org.mozilla.firefox/current/active/metadata): the "
       "proxy "
       "starts the bridge outside the sandbox from the host's manifests",
       "", false, 0},
      {"a Flatpak Firefox asking the proxy, which is not there",
       [&](Machine& m) {
         flatpakFirefox(m);
         putFile(m.sandbox("org.mozilla.firefox") + "/config/mozilla/firefox/abc/user.js",
                 "user_pref(\"widget.use-xdg-desktop-portal.native-messaging-proxy\", 1);\n",
                 0644);
       },
       "firefox", Severity::problem,
       "Firefox in its Flatpak asks xdg-native-messaging-proxy "
       "(widget.use-xdg-desktop-portal.native-messaging-proxy is 1 in "
       "{home}/.var/app/org.mozilla.firefox/config/mozilla/firefox/abc/user.js), but the proxy is "
       "not installed here (no D-Bus service file for it) and its Flatpak may not talk to "
       "org.freedesktop.NativeMessagingProxy: it finds no bridge that way",
       "set widget.use-xdg-desktop-portal.native-messaging-proxy to 0 in about:config", false, 1},
      {"a Flatpak Firefox asking the proxy, which the user's override closes to it",
       [&](Machine& m) {
         flatpakFirefox(m);
         putFile(m.home.path() + "/.local/share/flatpak/app/org.mozilla.firefox/current/active/"
                                 "metadata",
                 "[Context]\nsockets=x11;session-bus;\n", 0644);
         putFile(m.home.path() + "/.local/share/flatpak/overrides/org.mozilla.firefox",
                 "[Context]\nsockets=!session-bus;\n", 0644);
         putFile(m.root.path() +
                     "/usr/share/dbus-1/services/org.freedesktop.NativeMessagingProxy.service",
                 "[D-BUS Service]\nName=org.freedesktop.NativeMessagingProxy\n", 0644);
         putFile(m.sandbox("org.mozilla.firefox") + "/.mozilla/firefox/abc.default/prefs.js",
                 "user_pref(\"widget.use-xdg-desktop-portal.native-messaging-proxy\", 2);\n",
                 0644);
       },
       "firefox", Severity::problem,
       "Firefox in its Flatpak asks xdg-native-messaging-proxy "
       "(widget.use-xdg-desktop-portal.native-messaging-proxy is 2 in "
       "{home}/.var/app/org.mozilla.firefox/.mozilla/firefox/abc.default/prefs.js), but its "
       "Flatpak may not talk to org.freedesktop.NativeMessagingProxy "
       "({home}/.local/share/flatpak/overrides/org.mozilla.firefox): it finds no bridge that way",
       "set widget.use-xdg-desktop-portal.native-messaging-proxy to 0", false, 1},
      {"a Flatpak Firefox not asking the proxy", [&](Machine& m) { flatpakFirefox(m); }, "firefox",
       Severity::note,
       "Firefox in its Flatpak reads the manifest in its sandbox, whose bridge reaches the app "
       "only while it runs; it would ask xdg-native-messaging-proxy instead",
       "nothing, if Velmor runs while you use Firefox", false, 1},
      {"a Snap beside the package",
       [](Machine& m) { putFile(m.root.path() + "/snap/bin/chromium", "", 0755); }, "chromium",
       Severity::note,
       "also installed as a Snap ({root}/snap/bin/chromium), which cannot start the bridge: use "
       "the one at {root}/usr/lib/chromium/chromium",
       "", false, 0},
      // The manifest's place is velmor-register's: an empty folder there may be removed, one that
      // holds anything is left to the user.
      {"an empty folder in the manifest's place",
       [](Machine& m) {
         std::filesystem::remove(m.userManifest());
         std::filesystem::create_directory(m.userManifest());
       },
       "chromium", Severity::problem, "{user} is an empty folder, not a file",
       "it is in the manifest's place, which is velmor-register's: rmdir {user} && "
       "velmor-register write --browser chromium --extension-id " +
           chromeId,
       true, 1},
      // A link there is taken away, not what it leads to: rmdir would not take a link.
      {"a link to an empty folder in the manifest's place",
       [](Machine& m) {
         std::filesystem::remove(m.userManifest());
         std::filesystem::create_directory(m.home.path() + "/empty");
         std::filesystem::create_symlink(m.home.path() + "/empty", m.userManifest());
       },
       "chromium", Severity::problem, "{user} is an empty folder, not a file",
       "it is in the manifest's place, which is velmor-register's: rm {user} && "
       "velmor-register write --browser chromium --extension-id " +
           chromeId,
       true, 1},
      {"an empty folder in the manifest's place, and no extension known",
       [](Machine& m) {
         std::filesystem::remove(m.userManifest());
         std::filesystem::create_directory(m.userManifest());
         m.input.buildOrigins.clear();
       },
       "chromium", Severity::problem, "{user} is an empty folder, not a file",
       "it is in the manifest's place, which is velmor-register's: remove the empty folder {user}, "
       "then use velmor-register's write for Chromium, giving it --extension-id and the id of each "
       "extension to allow (this build of Velmor names no extension)",
       false, 1},
      {"a folder that holds something in the manifest's place",
       [](Machine& m) {
         std::filesystem::remove(m.userManifest());
         putFile(m.userManifest() + "/notes.txt", "mine", 0644);
       },
       "chromium", Severity::problem, "{user} is a folder, not a file",
       "{user} holds files or folders: look at what is in it and move it out of the way, then run "
       "doctor again",
       false, 1},
      {"a named pipe in the manifest's place",
       [](Machine& m) {
         std::filesystem::remove(m.userManifest());
         ASSERT_EQ(mkfifo(m.userManifest().c_str(), 0644), 0);
       },
       "chromium", Severity::problem, "{user} is a named pipe, not a file",
       "it is in the manifest's place, which is velmor-register's: rm {user} && velmor-register "
       "write",
       true, 1},
      {"no app and no launcher",
       [](Machine& m) {
         m.app.reset();
         std::filesystem::remove(m.root.path() + "/usr/bin/gtk-launch");
       },
       "app", Severity::problem,
       "the launch program {root}/usr/bin/gtk-launch does not exist, so the bridge cannot start "
       "the app",
       "install it: sudo apt-get install libgtk-3-bin", false, 1},
      {"no app and no desktop file",
       [](Machine& m) {
         m.app.reset();
         std::filesystem::remove(m.root.path() + "/usr/share/applications/com.velmor.app.desktop");
       },
       "app", Severity::problem,
       "no com.velmor.app.desktop in {home}/.local/share/applications, "
       "{root}/usr/local/share/applications, {root}/usr/share/applications, so the launch command "
       "cannot find the app",
       "install Velmor, which puts com.velmor.app.desktop in /usr/share/applications", false, 1},
      {"no app, and all it takes to start it", [](Machine& m) { m.app.reset(); }, "app",
       Severity::note, "the app is not running (no socket at {socket})", "", false, 0},
      {"a socket left behind",
       [](Machine& m) {
         m.app.reset();
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address = *platform::localSocketAddress(m.home.socketPath());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
         close(fd);
       },
       "app", Severity::note,
       "the app is not running: nobody listens at {socket}, a socket left behind", "", false, 0},
      {"a file in the socket's place",
       [](Machine& m) {
         m.app.reset();
         putFile(m.home.socketPath(), "", 0644);
       },
       "app", Severity::problem, "{socket} is not a socket, and keeps the app from listening there",
       "remove it: rm {socket}", true, 1},
      {"an app whose queue is full",
       [](Machine& m) {
         m.app.reset();
         // Room for one connection not yet taken, and one waiting in it.
         m.app.emplace(m.home.socketPath(), 0);
         m.client = tools_test::CompanionProcess::connectTo(m.home.socketPath());
         ASSERT_GE(m.client, 0);
       },
       "app", Severity::problem,
       "something listens at {socket} but did not take a connection within 250 ms: the app is "
       "busy or frozen",
       "wait for it, or quit Velmor and start it again", false, 0},
      {"a socket path too long",
       [](Machine& m) {
         m.input.socketPath = "/tmp/" + std::string(90, 'x') + "/Velmor/bridge.sock";
       },
       "app", Severity::problem, "the socket path is 1",
       "give the app and the browser a shorter XDG_DATA_HOME", false, 1},
      {"a home folder that does not exist", [&](Machine& m) { noHome(m, "/nonexistent"); }, "home",
       Severity::problem, "the home folder /nonexistent does not exist",
       "set HOME to your home folder, then look again with doctor", false, 1},
      {"no write advised into a home that does not exist",
       [&](Machine& m) { noHome(m, "/nonexistent"); }, "chromium", Severity::problem,
       "no manifest: Chromium looks for /nonexistent/.config/chromium/",
       "first set HOME to your home folder, then register the bridge: velmor-register write", false,
       1},
      {"the socket in a home that does not exist", [&](Machine& m) { noHome(m, "/nonexistent"); },
       "app", Severity::problem,
       "the socket path /nonexistent/.local/share/Velmor/bridge.sock lies in the home folder, and "
       "the home folder /nonexistent does not exist",
       "set HOME to your home folder", false, 1},
      {"a relative home folder", [&](Machine& m) { noHome(m, "home/ann"); }, "home",
       Severity::problem, "the home folder, HOME=home/ann, is not an absolute path",
       "set HOME to your home folder, an absolute path", false, 1},
      {"a home folder that is a file",
       [&](Machine& m) {
         putFile(m.home.path() + "/file", "", 0644);
         noHome(m, m.home.path() + "/file");
       },
       "home", Severity::problem, "the home folder {home}/file is not a folder",
       "set HOME to your home folder", false, 1},
      {"a relative CHROME_CONFIG_HOME", [](Machine& m) { m.input.folders.config = "profiles"; },
       "home", Severity::problem, "CHROME_CONFIG_HOME=profiles is not an absolute path",
       "set CHROME_CONFIG_HOME to an absolute path, or unset it", false, 1},
      {"a profile of its own (--user-data-dir)",
       [](Machine& m) { m.input.folders.userDataDir = m.home.path() + "/profile"; }, "chromium",
       Severity::problem,
       "no manifest: Chromium looks for {home}/profile/NativeMessagingHosts/com.velmor.bridge.json",
       "register the bridge: velmor-register write --browser chromium --extension-id " + chromeId +
           " --user-data-dir {home}/profile",
       true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    c.breakIt(machine);
    DoctorReport report = examine(machine.input, *machine.disk);
    EXPECT_EQ(report.status, c.status) << shown(report);
    const Finding* finding = findingStarting(report, c.subject, c.severity, machine.fill(c.text));
    ASSERT_NE(finding, nullptr) << "no finding starting " << machine.fill(c.text) << " in\n"
                                << shown(report);
    std::string advice = finding->advice + finding->command;
    EXPECT_TRUE(advice.starts_with(machine.fill(c.advice))) << advice;
    if (c.advice.empty()) {
      EXPECT_EQ(advice, "");
    }
    ASSERT_EQ(finding->runnable, c.runnable) << advice;
    if (!c.runnable) continue;

    // Followed, the fix removes the finding.
    ToolRun fixed = machine.runAsUser(finding->command);
    EXPECT_EQ(fixed.status, 0) << finding->command << "\n" << fixed.out << fixed.err;
    DoctorReport after = examine(machine.input, *machine.disk);
    EXPECT_EQ(findingStarting(after, finding->subject, finding->severity, finding->text), nullptr)
        << "after " << finding->command << ":\n"
        << shown(after);
  }

  // Every finding of every set-up, in a build that names the extensions and in one that names
  // none: no advice holds a word to fill in, and each command, run on the set-up as doctor found
  // it, ends well and takes its finding away.
  const std::regex placeholder("\\b(ID|PATH|ADDON-ID)\\b");
  for (const Case& c : cases) {
    for (bool buildNamesIds : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (buildNamesIds ? ", build with ids" : ", build without"));
      auto broken = [&](Machine& m) {
        c.breakIt(m);
        if (!buildNamesIds) {
          m.input.buildOrigins.clear();
          m.input.buildAddonIds.clear();
        }
        return examine(m.input, *m.disk);
      };
      Machine machine;
      DoctorReport report = broken(machine);
      for (size_t index = 0; index < report.findings.size(); ++index) {
        const Finding& finding = report.findings[index];
        EXPECT_FALSE(std::regex_search(finding.advice + finding.command, placeholder))
            << finding.advice << finding.command;
        if (!finding.runnable) continue;
        Machine fresh;
        DoctorReport before = broken(fresh);
        ASSERT_LT(index, before.findings.size());
        const Finding& same = before.findings[index];
        ToolRun fixed = fresh.runAsUser(same.command);
        EXPECT_EQ(fixed.status, 0) << same.command << "\n" << fixed.out << fixed.err;
        DoctorReport after = examine(fresh.input, *fresh.disk);
        EXPECT_EQ(std::count(after.findings.begin(), after.findings.end(), same), 0)
            << "after " << same.command << ":\n"
            << shown(after);
      }
    }
  }
}

// doctor's fix for an app socket in `folder` that the user of `home` cannot reach, run as that
// user (nobody when root runs the test, since root enters anything): its advice and command, and,
// when `run`, whether the command ended well and took the finding away ("cleared").
std::string socketFixAsUser(const std::string& home, const std::string& folder, bool run) {
  int result[2];
  if (pipe(result) != 0) return "no pipe";
  pid_t child = fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    close(result[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    DoctorInput input{System::linuxOs, userFoldersOf(System::linuxOs, home, "", "")};
    input.socketPath = folder + "/bridge.sock";
    input.launchCommand = {"/nonexistent/launcher"};
    input.browsers = {findBrowser("chromium")};
    auto refusal = [&](const DoctorReport& report) -> const Finding* {
      return findingStarting(report, "app", Severity::problem, "cannot connect to " + folder);
    };
    std::string said;
    std::unique_ptr<Disk> disk = systemDisk();
    DoctorReport report = examine(input, *disk);
    if (const Finding* finding = refusal(report)) {
      said = finding->advice + finding->command + "\n" + finding->command;
      if (run) {
        int status = std::system(finding->command.c_str());
        said += status == 0 && refusal(examine(input, *disk)) == nullptr ? "\ncleared" : "\nleft";
      }
    }
    ssize_t written = write(result[1], said.data(), said.size());
    _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(result[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t got; (got = read(result[0], buffer, sizeof(buffer))) > 0;) said.append(buffer, got);
  close(result[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || status != 0) said += "\n(the user's process failed)";
  return said;
}

// A socket folder that the user may not enter keeps both the bridge and the app out: the fix is
// the command that lets them in, and run as that user it clears the finding. One in the home that
// another user owns (root, as a `sudo` run leaves it) is theirs to take back.
TEST(Doctor, ASocketFolderThatRefusesTheUserGetsTheCommandThatLetsThemIn) {
  harness::TempHome home("doctor-refused");
  const std::string folder = home.path() + "/.local/share/Velmor";
  std::filesystem::create_directories(folder);
  bool root = geteuid() == 0;
  if (root) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chown(home.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0), 0);
  EXPECT_EQ(socketFixAsUser(home.path(), folder, true),
            "let yourself into " + folder + ": chmod u+rwx " + folder + "\nchmod u+rwx " + folder +
                "\ncleared");

  if (!root) return;
  ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  const std::string takeBack = "sudo chown \"$(id -un)\" " + folder + " && chmod u+rwx " + folder;
  EXPECT_EQ(socketFixAsUser(home.path(), folder, false),
            folder + " belongs to uid 0, not to you: make it yours (it is in your home): " +
                takeBack + "\n" + takeBack);
}

// A velmor-register that the shell does not find by its name (one in a build folder, or in a
// prefix off PATH) names itself by its full path in the fixes it prints, so that they run pasted.
TEST(Doctor, AFixNamesTheVelmorRegisterThatPrintedIt) {
  Machine machine;
  machine.registerWith(machine.otherBridge());
  std::filesystem::remove(machine.otherBridge());
  const std::vector<std::string> environment = {"HOME=" + machine.home.path(),
                                                "PATH=/usr/bin:/bin"};
  ToolRun broken =
      runTool(VELMOR_REGISTER_PATH, {"doctor", "--browser", "chromium"}, {}, environment);
  const std::string problem = machine.otherBridge() + ", which does not exist";
  ASSERT_NE(broken.out.find(problem), std::string::npos) << broken.out;
  // The command is the line under the words, alone but for the blanks before it.
  const std::string fixLine = "chromium  fix      point it at the bridge beside velmor-register:\n";
  size_t at = broken.out.find(fixLine);
  ASSERT_NE(at, std::string::npos) << broken.out;
  at += fixLine.size();
  std::string command = broken.out.substr(at, broken.out.find('\n', at) - at);
  ASSERT_TRUE(command.starts_with(std::string(19, ' '))) << command;
  command.erase(0, 19);
  EXPECT_TRUE(command.starts_with(std::string(VELMOR_REGISTER_PATH) + " write ")) << command;
  ToolRun fixed = runTool("/bin/sh", {"-c", command}, {}, environment);
  EXPECT_EQ(fixed.status, 0) << command << "\n" << fixed.err;
  ToolRun after =
      runTool(VELMOR_REGISTER_PATH, {"doctor", "--browser", "chromium"}, {}, environment);
  EXPECT_EQ(after.out.find(problem), std::string::npos) << after.out;
}

// A browser none of whose programs is known here, as Tor Browser, unpacked where its user chose:
// its profile folder tells that it has run, and then its manifests count as a program's would.
TEST(Doctor, ABrowserWithNoKnownProgramIsFoundByItsProfileFolder) {
  Machine machine;
  machine.input.browsers = {findBrowser("tor")};
  machine.input.buildAddonIds = {addonId};
  DoctorReport before = examine(machine.input, *machine.disk);
  EXPECT_NE(findingStarting(before, "tor", Severity::note, "not installed"), nullptr)
      << shown(before);

  const std::string bundle =
      machine.home.path() + "/.local/share/torbrowser/tbb/x86_64/tor-browser";
  std::filesystem::create_directories(bundle + "/Browser/TorBrowser/Data/Browser/profile.default");
  RegisterRequest request{System::linuxOs, machine.input.folders};
  request.folders.root.clear();
  request.browsers = {findBrowser("tor")};
  request.bridge = ownBridge;
  request.addonIds = {addonId};
  NoRegistry registry;
  CommandOutput written = writeRegistrations(request, {*machine.disk, registry});
  ASSERT_EQ(written.status, done) << written.err;
  const std::string manifest =
      bundle +
      "/Browser/TorBrowser/Data/Browser/.mozilla/native-messaging-hosts/com.velmor.bridge.json";
  EXPECT_EQ(written.out, "tor: wrote " + manifest + "\n");

  DoctorReport report = examine(machine.input, *machine.disk);
  EXPECT_NE(findingStarting(report, "tor", Severity::ok,
                            "has run here: " + bundle + " (no program of it is known"),
            nullptr)
      << shown(report);
  EXPECT_NE(findingStarting(report, "tor", Severity::ok, "manifest read first: " + manifest),
            nullptr)
      << shown(report);
  EXPECT_EQ(report.status, 0) << shown(report);
}

// Control characters from a file never reach the terminal as they are.
TEST(Doctor, ControlCharactersInWhatItShowsAreEscaped) {
  DoctorReport report;
  report.findings.push_back(
      {"chromium", Severity::problem, "a\x1b[31mred\x7f\xc2\x9b", "fix\n", ""});
  report.verdict = "not usable";
  EXPECT_EQ(reportText(report),
            "chromium  problem  a\\x1b[31mred\\x7f\\x9b\n"
            "chromium  fix      fix\\x0a\n"
            "not usable\n");
}

// A command is alone on its line, under the words, so that the line as a terminal selects it
// runs as it is; nothing follows it.
TEST(Doctor, ACommandIsPrintedOnALineOfItsOwn) {
  DoctorReport report;
  report.findings.push_back({"app", Severity::problem, "in the way", "remove it: ", "rm /x", true});
  report.findings.push_back({"app", Severity::note, "worth knowing", "", "true", true});
  report.verdict = "not usable";
  EXPECT_EQ(reportText(report),
            "app       problem  in the way\n"
            "app       fix      remove it:\n"
            "                   rm /x\n"
            "app       note     worth knowing\n"
            "                   true\n"
            "not usable\n");
}

// gtk-launch opens the app on a display: where the environment names none, a bridge started with
// it cannot start the app, and the verdict says so rather than "all is well".
TEST(Doctor, ALaunchCommandThatNeedsADisplayCannotStartTheAppWithoutOne) {
  const std::string noDisplay = "neither DISPLAY nor WAYLAND_DISPLAY is set here";
  const struct {
    const char* name;
    std::string display;
    std::string waylandDisplay;
    bool appRunning;
    std::string launcher;
    bool noted;
    std::string verdict;
  } cases[] = {
      {"an X display", ":0", "", false, "/usr/bin/gtk-launch", false,
       "all is well: Chromium can start the bridge, and the bridge can start the app"},
      {"a Wayland display", "", "wayland-0", false, "/usr/bin/gtk-launch", false,
       "all is well: Chromium can start the bridge, and the bridge can start the app"},
      {"no display, and the app not running", "", "", false, "/usr/bin/gtk-launch", true,
       "not usable: the bridge can neither reach nor start the app"},
      {"no display, and the app listening", "", "", true, "/usr/bin/gtk-launch", true,
       "all is well: Chromium can start the bridge, and the bridge can reach the app"},
      {"no display, and a launcher of one's own", "", "", false, "/usr/bin/start-velmor", false,
       "all is well: Chromium can start the bridge, and the bridge can start the app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine setUp;
    putFile(setUp.root.path() + c.launcher, "#!/bin/sh\n", 0755);
    DoctorInput input = setUp.input;
    input.launchCommand = {c.launcher, "com.velmor.app"};
    input.display = c.display;
    input.waylandDisplay = c.waylandDisplay;
    if (!c.appRunning) setUp.app.reset();
    DoctorReport report = examine(input, *setUp.disk);
    const Finding* note = findingStarting(report, "app", Severity::note, noDisplay);
    EXPECT_EQ(note != nullptr, c.noted) << shown(report);
    EXPECT_EQ(report.verdict, c.verdict) << shown(report);
    EXPECT_EQ(report.status, c.verdict.starts_with("not usable") ? 1 : 0);
  }
}

// The manifest's path comes from the home folder, which may hold anything: each fix that is a
// command runs as printed through sh and takes away the manifest in the way and nothing else; a
// home that no command can name gets words.
TEST(Doctor, AFixRunsAsPrintedWhateverTheHomeFolderHolds) {
  const struct {
    const char* name;
    std::string folder;
    bool command;
  } cases[] = {
      {"quotes and a dollar", "it's \"$HOME\"", true},
      {"what would run a command", "`touch injected` $(touch injected); touch injected & (x)",
       true},
      {"non-ASCII", "caf\xc3\xa9", true},
      {"a newline", "a\nb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    std::string home = machine.home.path() + "/" + c.folder;
    machine.input.folders = userFoldersOf(System::linuxOs, home, "", "");
    machine.input.folders.root = machine.root.path();
    std::string manifest = home + "/.config/chromium/NativeMessagingHosts/com.velmor.bridge.json";
    putFile(manifest, handMade(ownBridge, {{"type", "\"pkcs11\""}}), 0644);
    putFile(home + "/.config/chromium/NativeMessagingHosts/other.json", "{}", 0644);
    DoctorReport report = examine(machine.input, *machine.disk);
    const Finding* finding =
        findingStarting(report, "chromium", Severity::problem, manifest + " has the type");
    ASSERT_NE(finding, nullptr) << shown(report);
    ASSERT_EQ(finding->runnable, c.command) << finding->advice << finding->command;
    if (!c.command) {
      EXPECT_EQ(finding->command, "");
      EXPECT_TRUE(finding->advice.starts_with(manifest + " cannot be written safely in a command"))
          << finding->advice;
      continue;
    }
    ToolRun fixed = runTool(
        "/bin/sh", {"-c", "cd " + *shellWord(machine.home.path()) + " && " + finding->command}, {},
        {"HOME=" + home, "PATH=" + buildDir + ":/usr/bin:/bin"});
    EXPECT_EQ(fixed.status, 0) << finding->command << "\n" << fixed.err;
    EXPECT_NE(harness::readFile(manifest).find(manifestDescription), std::string::npos);
    EXPECT_TRUE(
        std::filesystem::exists(home + "/.config/chromium/NativeMessagingHosts/other.json"));
    EXPECT_FALSE(std::filesystem::exists(machine.home.path() + "/injected"));
  }
}

// Firefox in its Flatpak asks xdg-native-messaging-proxy when a profile in its sandbox sets the
// preference, which prefs.js and user.js may write with any blanks between its parts: doctor reads
// it from whatever a profile's file holds, a long run of blanks included, and what only looks like
// it counts for nothing.
TEST(Doctor, TheProxyPreferenceIsReadFromWhateverAProfileHolds) {
  const std::string name = "\"widget.use-xdg-desktop-portal.native-messaging-proxy\"";
  const struct {
    const char* name;
    std::string prefs;
    std::optional<int> value;  // what doctor says the preference is; none: not set
  } cases[] = {
      {"as Firefox writes it", "user_pref(" + name + ", 2);\n", 2},
      {"blanks and line breaks between its parts", "user_pref(\n\t" + name + "  ,\r\n -1 )\n", -1},
      {"the last line that sets it", "user_pref(" + name + ", 1);\nuser_pref(" + name + ", 0);\n",
       0},
      {"a long run of blanks in another line before it",
       "user_pref(" + std::string(200000, ' ') + "\"other\", 1);\nuser_pref(" + name + ", 1);\n",
       1},
      {"a name that only starts the same",
       "user_pref(\"widget.use-xdg-desktop-portal.native-messaging-proxy.x\", 1);\n", std::nullopt},
      {"a number too long for it", "user_pref(" + name + ", 1234567890);\n", std::nullopt},
      {"no value", "user_pref(" + name + ", );\n", std::nullopt},
      {"cut short", "user_pref(" + name + ", 1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    std::filesystem::remove(machine.root.path() + "/usr/lib/chromium/chromium");
    std::filesystem::create_directories(machine.home.path() +
                                        "/.local/share/flatpak/app/org.mozilla.firefox");
    machine.input.browsers = {findBrowser("firefox")};
    machine.input.buildAddonIds = {addonId};
    const std::string prefs =
        machine.sandbox("org.mozilla.firefox") + "/.mozilla/firefox/abc.default/prefs.js";
    putFile(prefs, c.prefs, 0644);
    DoctorReport report = examine(machine.input, *machine.disk);
    const std::string said = "(widget.use-xdg-desktop-portal.native-messaging-proxy is " +
                             std::to_string(c.value.value_or(0)) + " in " + prefs + ")";
    const std::string asking = "Firefox in its Flatpak asks xdg-native-messaging-proxy " + said;
    const std::string notAsking =
        "Firefox in its Flatpak reads the manifest in its sandbox, whose bridge reaches the app "
        "only while it runs";
    if (c.value && *c.value != 0) {
      EXPECT_NE(findingStarting(report, "firefox", Severity::problem, asking), nullptr)
          << shown(report);
      continue;
    }
    const Finding* note = findingStarting(report, "firefox", Severity::note, notAsking);
    ASSERT_NE(note, nullptr) << shown(report);
    EXPECT_EQ(note->text.find(c.value ? "it is 0 in " + prefs
                                      : "no profile in its sandbox sets it") != std::string::npos,
              true)
        << note->text;
  }
}

TEST(DoctorAppCheck, DesktopFilesAreLookedForInTheXdgDataFolders) {
  const std::string home = "/home/ann/.local/share/applications";
  struct Case {
    const char* name;
    std::string dataDirs;
    std::string root;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"unset", "", "", {home, "/usr/local/share/applications", "/usr/share/applications"}},
      {"unset, under a root",
       "",
       "/r",
       {home, "/r/usr/local/share/applications", "/r/usr/share/applications"}},
      {"set: taken as it is, under a root too",
       "/opt/share:/usr/share",
       "/r",
       {home, "/opt/share/applications", "/usr/share/applications"}},
      {"relative and empty folders are ignored",
       "share::/opt/share:",
       "",
       {home, "/opt/share/applications"}},
      {"nothing but relative folders: the defaults",
       "share",
       "",
       {home, "/usr/local/share/applications", "/usr/share/applications"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(applicationFolders("/home/ann/.local/share", c.dataDirs, c.root), c.folders);
  }
}

}  // namespace
