#include "register/browsers/browser_table.h"

namespace velmor::registration {

namespace {

ManifestFolder ifParentExists(std::string pattern) {
  return {std::move(pattern), false};
}

// An app bundle may sit in the machine's Applications folder or in the user's own.
std::vector<std::string> macApps(std::initializer_list<std::string_view> bundles) {
  std::vector<std::string> patterns;
  for (std::string_view bundle : bundles) {
    patterns.push_back("/Applications/" + std::string(bundle));
    patterns.push_back("~/Applications/" + std::string(bundle));
  }
  return patterns;
}

// A program on Windows, installed for every user in either Program Files folder or for one user
// in their local application data, in that order.
std::vector<std::string> windowsPrograms(std::initializer_list<std::string_view> paths) {
  std::vector<std::string> patterns;
  for (std::string_view path : paths) {
    for (std::string_view root :
         {"%PROGRAMFILES%\\", "%PROGRAMFILES(X86)%\\", "%LOCALAPPDATA%\\"}) {
      patterns.push_back(std::string(root) + std::string(path));
    }
  }
  return patterns;
}

// On Windows: the keys each browser reads, and velmor-register's manifests for them.
const std::string chromeKey = "Software\\Google\\Chrome\\NativeMessagingHosts";
const std::string chromiumKey = "Software\\Chromium\\NativeMessagingHosts";
const std::string edgeKey = "Software\\Microsoft\\Edge\\NativeMessagingHosts";
const std::string mozillaKey = "Software\\Mozilla\\NativeMessagingHosts";
// The Chromium family asks for the 32-bit view of each hive first, then the 64-bit one.
const std::vector<RegistryView> bothViews = {RegistryView::bits32, RegistryView::bits64};

std::vector<Browser> makeTable() {
  const std::string support = "~/Library/Application Support/";
  std::vector<Browser> table;

  // Each channel keeps its profiles in a folder of its own (chrome_paths.cc, channel_info_posix.cc
  // in Chromium's source), and reads the same system folder and key.
  table.push_back({
      .name = "chrome",
      .displayName = "Google Chrome",
      .family = Family::chromium,
      .onLinux = {.user = {{"$CONFIG/google-chrome/NativeMessagingHosts"},
                           ifParentExists("$CONFIG/google-chrome-beta/NativeMessagingHosts"),
                           ifParentExists("$CONFIG/google-chrome-unstable/NativeMessagingHosts"),
                           ifParentExists("$CONFIG/google-chrome-canary/NativeMessagingHosts")},
                  .system = {{"/etc/opt/chrome/native-messaging-hosts"}},
                  .programs = {"/opt/google/chrome/chrome", "/opt/google/chrome-beta/chrome",
                               "/opt/google/chrome-unstable/chrome",
                               "/opt/google/chrome-canary/chrome"},
                  .profiles = {"$CONFIG/google-chrome", "$CONFIG/google-chrome-beta",
                               "$CONFIG/google-chrome-unstable", "$CONFIG/google-chrome-canary"}},
      .onMacos = {.user = {{support + "Google/Chrome/NativeMessagingHosts"},
                           ifParentExists(support + "Google/Chrome Beta/NativeMessagingHosts"),
                           ifParentExists(support + "Google/Chrome Dev/NativeMessagingHosts"),
                           ifParentExists(support + "Google/Chrome Canary/NativeMessagingHosts")},
                  .system = {{"/Library/Google/Chrome/NativeMessagingHosts"}},
                  .programs = macApps({"Google Chrome.app", "Google Chrome Beta.app",
                                       "Google Chrome Dev.app", "Google Chrome Canary.app"}),
                  .profiles = {support + "Google/Chrome", support + "Google/Chrome Beta",
                               support + "Google/Chrome Dev", support + "Google/Chrome Canary"}},
      .flatpakId = "com.google.Chrome",
      .onWindows = {.keys = {chromeKey},
                    .userViews = bothViews,
                    .machineViews = bothViews,
                    .ownKey = chromeKey,
                    .manifestFolder = "chrome",
                    // Canary is "Chrome SxS" there.
                    .programs = windowsPrograms({"Google\\Chrome\\Application\\chrome.exe",
                                                 "Google\\Chrome Beta\\Application\\chrome.exe",
                                                 "Google\\Chrome Dev\\Application\\chrome.exe",
                                                 "Google\\Chrome SxS\\Application\\chrome.exe"}),
                    .policyKey = "Software\\Policies\\Google\\Chrome"},
  });

  table.push_back({
      .name = "chromium",
      .displayName = "Chromium",
      .family = Family::chromium,
      .onLinux = {.user = {{"$CONFIG/chromium/NativeMessagingHosts"}},
                  .system = {{"/etc/chromium/native-messaging-hosts"}},
                  .programs = {"/usr/lib/chromium/chromium", "/usr/bin/chromium",
                               "/usr/bin/chromium-browser"},
                  .profiles = {"$CONFIG/chromium"}},
      .onMacos = {.user = {{support + "Chromium/NativeMessagingHosts"}},
                  .system = {{"/Library/Application Support/Chromium/NativeMessagingHosts"}},
                  .programs = macApps({"Chromium.app"}),
                  .profiles = {support + "Chromium"}},
      .snapName = "chromium",
      .flatpakId = "org.chromium.Chromium",
      // A build that is not Google's reads Chromium's key first, then Chrome's.
      .onWindows = {.keys = {chromiumKey, chromeKey},
                    .userViews = bothViews,
                    .machineViews = bothViews,
                    .ownKey = chromiumKey,
                    .manifestFolder = "chromium",
                    .programs = {"%LOCALAPPDATA%\\Chromium\\Application\\chrome.exe",
                                 "%PROGRAMFILES%\\Chromium\\Application\\chrome.exe"},
                    .policyKey = "Software\\Policies\\Chromium"},
  });

  table.push_back({
      .name = "edge",
      .displayName = "Microsoft Edge",
      .family = Family::chromium,
      // Microsoft documents the channels' folders on macOS; those of Beta and Dev on Linux are
      // what other hosts write, and are used only where that channel has run. Edge has no Canary
      // on Linux.
      .onLinux = {.user = {{"$CONFIG/microsoft-edge/NativeMessagingHosts"},
                           ifParentExists("$CONFIG/microsoft-edge-beta/NativeMessagingHosts"),
                           ifParentExists("$CONFIG/microsoft-edge-dev/NativeMessagingHosts")},
                  .system = {{"/etc/opt/edge/native-messaging-hosts"}},
                  .programs = {"/opt/microsoft/msedge/msedge", "/opt/microsoft/msedge-beta/msedge",
                               "/opt/microsoft/msedge-dev/msedge", "/usr/bin/microsoft-edge"},
                  .profiles = {"$CONFIG/microsoft-edge", "$CONFIG/microsoft-edge-beta",
                               "$CONFIG/microsoft-edge-dev"}},
      .onMacos = {.user = {{support + "Microsoft Edge/NativeMessagingHosts"},
                           ifParentExists(support + "Microsoft Edge Beta/NativeMessagingHosts"),
                           ifParentExists(support + "Microsoft Edge Dev/NativeMessagingHosts"),
                           ifParentExists(support + "Microsoft Edge Canary/NativeMessagingHosts")},
                  .system = {{"/Library/Microsoft/Edge/NativeMessagingHosts"}},
                  .programs = macApps({"Microsoft Edge.app", "Microsoft Edge Beta.app",
                                       "Microsoft Edge Dev.app", "Microsoft Edge Canary.app"}),
                  .profiles = {support + "Microsoft Edge", support + "Microsoft Edge Beta",
                               support + "Microsoft Edge Dev", support + "Microsoft Edge Canary"}},
      .flatpakId = "com.microsoft.Edge",
      .onWindows = {.keys = {edgeKey, chromiumKey, chromeKey},
                    .userViews = bothViews,
                    .machineViews = bothViews,
                    .ownKey = edgeKey,
                    .manifestFolder = "edge",
                    // Canary is "Edge SxS" there.
                    .programs = windowsPrograms({"Microsoft\\Edge\\Application\\msedge.exe",
                                                 "Microsoft\\Edge Beta\\Application\\msedge.exe",
                                                 "Microsoft\\Edge Dev\\Application\\msedge.exe",
                                                 "Microsoft\\Edge SxS\\Application\\msedge.exe"}),
                    .policyKey = "Software\\Policies\\Microsoft\\Edge"},
  });

  // Brave's own folders are not always the ones it reads: builds have been seen reading
  // Chrome's folders instead, so Chrome's are written too, for the user and for the machine.
  table.push_back({
      .name = "brave",
      .displayName = "Brave",
      .family = Family::chromium,
      .onLinux = {.user = {{"$CONFIG/BraveSoftware/Brave-Browser/NativeMessagingHosts"}},
                  .system = {{"/etc/opt/brave/native-messaging-hosts"},
                             {"/etc/opt/chrome/native-messaging-hosts"}},
                  .programs = {"/opt/brave.com/brave/brave", "/usr/bin/brave-browser"},
                  .profiles = {"$CONFIG/BraveSoftware/Brave-Browser"}},
      .onMacos = {.user = {{support + "BraveSoftware/Brave-Browser/NativeMessagingHosts"},
                           {support + "Google/Chrome/NativeMessagingHosts"}},
                  .system = {{"/Library/Application Support/BraveSoftware/Brave-Browser/"
                              "NativeMessagingHosts"},
                             {"/Library/Google/Chrome/NativeMessagingHosts"}},
                  .programs = macApps({"Brave Browser.app"}),
                  .profiles = {support + "BraveSoftware/Brave-Browser"}},
      .snapName = "brave",
      .flatpakId = "com.brave.Browser",
      // On Windows neither Brave nor Vivaldi has a key of its own: as builds that are not Google's
      // they read Chromium's key, then Chrome's. Chrome's is the one written for them, which
      // builds that read only Chrome's have been seen to need.
      .onWindows =
          {.keys = {chromiumKey, chromeKey},
           .userViews = bothViews,
           .machineViews = bothViews,
           .ownKey = chromeKey,
           .manifestFolder = "chrome",
           .programs = {"%PROGRAMFILES%\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
                        "%PROGRAMFILES(X86)%\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
                        "%LOCALAPPDATA%\\BraveSoftware\\Brave-Browser\\Application\\brave.exe"},
           .policyKey = "Software\\Policies\\BraveSoftware\\Brave"},
  });

  table.push_back({
      .name = "vivaldi",
      .displayName = "Vivaldi",
      .family = Family::chromium,
      .onLinux = {.user = {{"$CONFIG/vivaldi/NativeMessagingHosts"}},
                  .system = {{"/etc/opt/vivaldi/native-messaging-hosts"}},
                  .programs = {"/opt/vivaldi/vivaldi", "/usr/bin/vivaldi"},
                  .profiles = {"$CONFIG/vivaldi"}},
      .onMacos = {.user = {{support + "Vivaldi/NativeMessagingHosts"}},
                  .system = {{"/Library/Application Support/Vivaldi/NativeMessagingHosts"}},
                  .programs = macApps({"Vivaldi.app"}),
                  .profiles = {support + "Vivaldi"}},
      .snapName = "vivaldi",
      .flatpakId = "com.vivaldi.Vivaldi",
      .onWindows = {.keys = {chromiumKey, chromeKey},
                    .userViews = bothViews,
                    .machineViews = bothViews,
                    .ownKey = chromeKey,
                    .manifestFolder = "chrome",
                    .programs = {"%LOCALAPPDATA%\\Vivaldi\\Application\\vivaldi.exe",
                                 "%PROGRAMFILES%\\Vivaldi\\Application\\vivaldi.exe"}},
  });

  // Opera documents Chrome's folders and key as its own (devopera's message-passing page); other
  // hosts write its own user folder on Linux, and a user found it reading its own key on Windows,
  // which is written first there, Chrome's with it. Its own folder on macOS is Chromium's rule
  // for its profiles' folder. No folder for every user is known on macOS. Opera GX reads as Opera
  // does, as far as anything shows: --browser opera serves it.
  table.push_back({
      .name = "opera",
      .displayName = "Opera",
      .family = Family::chromium,
      .onLinux = {.user = {{"$CONFIG/opera/NativeMessagingHosts"}},
                  .system = {{"/etc/opt/chrome/native-messaging-hosts"}},
                  .programs = {"/usr/lib/x86_64-linux-gnu/opera/opera", "/usr/bin/opera"},
                  .profiles = {"$CONFIG/opera"}},
      .onMacos = {.user = {{support + "com.operasoftware.Opera/NativeMessagingHosts"},
                           {support + "Google/Chrome/NativeMessagingHosts"}},
                  .system = {},
                  .programs = macApps({"Opera.app", "Opera Beta.app", "Opera Developer.app"}),
                  .profiles = {support + "com.operasoftware.Opera"}},
      .flatpakId = "com.opera.Opera",
      .onWindows = {.keys = {"Software\\Opera Software\\NativeMessagingHosts", chromeKey},
                    .userViews = bothViews,
                    .machineViews = bothViews,
                    .ownKey = "Software\\Opera Software\\NativeMessagingHosts",
                    .manifestFolder = "opera",
                    .programs = windowsPrograms({"Opera\\opera.exe", "Opera Beta\\opera.exe",
                                                 "Opera developer\\opera.exe"}),
                    .alsoWrites = "chrome"},
  });

  // Arc, on macOS alone: its profiles' folder is "Arc/User Data", whose NativeMessagingHosts it
  // reads by Chromium's rule (and as another host's maintainer found). No folder for every user,
  // nor its program, is known.
  table.push_back({
      .name = "arc",
      .displayName = "Arc",
      .family = Family::chromium,
      .onLinux = {},
      .onMacos = {.user = {{support + "Arc/User Data/NativeMessagingHosts"}},
                  .system = {},
                  .programs = {},
                  .profiles = {support + "Arc/User Data"}},
  });

  // Firefox and the browsers made from it: Gecko finds hosts in the user's folder, then the
  // system's (toolkit/components/extensions/NativeManifests.sys.mjs); a fork that does not rename
  // them reads Firefox's, and shares its files. On Windows Gecko reads HKEY_CURRENT_USER through
  // the 64-bit view, then HKEY_LOCAL_MACHINE through the 32-bit view and the 64-bit one.
  const std::vector<ManifestFolder> mozillaSystem = {
      {"/usr/lib/mozilla/native-messaging-hosts"},
      ifParentExists("/usr/lib64/mozilla/native-messaging-hosts")};
  const std::string mozillaSupport = "/Library/Application Support/Mozilla/NativeMessagingHosts";
  auto mozillaKeyWith = [&](std::vector<std::string> programs) {
    return WindowsPlaces{.keys = {mozillaKey},
                         .userViews = {RegistryView::bits64},
                         .machineViews = bothViews,
                         .ownKey = mozillaKey,
                         .manifestFolder = "firefox",
                         .programs = std::move(programs)};
  };

  // Firefox reads ~/.mozilla for hosts even where its profiles have moved to the XDG folder
  // (nsXREDirProvider.cpp forces the old place for them), and an XDG install may have no
  // ~/.mozilla at all: its profiles there tell that it has run. The XDG folder of hosts
  // ($XDG_CONFIG_HOME/mozilla/native-messaging-hosts) is read by xdg-native-messaging-proxy alone,
  // after ~/.mozilla's, so nothing is written there.
  table.push_back({
      .name = "firefox",
      .displayName = "Firefox",
      .family = Family::firefox,
      .onLinux = {.user = {{"~/.mozilla/native-messaging-hosts"}},
                  .system = mozillaSystem,
                  .programs = {"/usr/lib/firefox/firefox", "/usr/lib/firefox-esr/firefox-esr",
                               "/usr/bin/firefox", "/usr/bin/firefox-esr"},
                  .profiles = {"~/.mozilla", "$XDG_CONFIG/mozilla/firefox"}},
      .onMacos = {.user = {{support + "Mozilla/NativeMessagingHosts"}},
                  .system = {{mozillaSupport}},
                  .programs = macApps(
                      {"Firefox.app", "Firefox Developer Edition.app", "Firefox Nightly.app"}),
                  .profiles = {support + "Mozilla"}},
      .snapName = "firefox",
      .flatpakId = "org.mozilla.firefox",
      .flatpakPersists = {"~/.mozilla"},
      .onWindows = mozillaKeyWith({"%PROGRAMFILES%\\Mozilla Firefox\\firefox.exe",
                                   "%PROGRAMFILES(X86)%\\Mozilla Firefox\\firefox.exe"}),
  });

  // Thunderbird reads Firefox's folders and key, except for the user on macOS: ~/Library/Mozilla
  // (nsXREDirProvider.cpp, under MOZ_THUNDERBIRD). Its programs and profiles on Linux are those of
  // Debian's package; its Flatpak's id is not known.
  table.push_back({
      .name = "thunderbird",
      .displayName = "Thunderbird",
      .family = Family::firefox,
      .onLinux = {.user = {{"~/.mozilla/native-messaging-hosts"}},
                  .system = mozillaSystem,
                  .programs = {"/usr/lib/thunderbird/thunderbird", "/usr/bin/thunderbird"},
                  .profiles = {"~/.thunderbird"}},
      .onMacos = {.user = {{"~/Library/Mozilla/NativeMessagingHosts"}},
                  .system = {{mozillaSupport}},
                  .programs = {},
                  .profiles = {"~/Library/Thunderbird"}},
      .snapName = "thunderbird",
      .onWindows = mozillaKeyWith({"%PROGRAMFILES%\\Mozilla Thunderbird\\thunderbird.exe",
                                   "%PROGRAMFILES(X86)%\\Mozilla Thunderbird\\thunderbird.exe"}),
  });

  // LibreWolf renames Firefox's folders after itself and reads no other (its FAQ; users'
  // reports). What it reads on Windows is not known: it is not offered there (Firefox's key may
  // serve it).
  table.push_back({
      .name = "librewolf",
      .displayName = "LibreWolf",
      .family = Family::firefox,
      .onLinux = {.user = {{"~/.librewolf/native-messaging-hosts"}},
                  .system = {{"/usr/lib/librewolf/native-messaging-hosts"}},
                  .programs = {"/usr/bin/librewolf"},
                  .profiles = {"~/.librewolf"}},
      .onMacos = {.user = {{support + "LibreWolf/NativeMessagingHosts"}},
                  .system = {{"/Library/Application Support/LibreWolf/NativeMessagingHosts"}},
                  .programs = macApps({"LibreWolf.app"}),
                  .profiles = {support + "LibreWolf"}},
      .flatpakId = "io.gitlab.librewolf-community",
      .flatpakPersists = {"~/.librewolf"},
  });

  // Waterfox reads its own folders first, and since 2022 Firefox's after them
  // (BrowserWorks/waterfox's nsXREDirProvider.cpp and NativeManifests.sys.mjs): its own serve
  // every version. It reads Firefox's key.
  table.push_back({
      .name = "waterfox",
      .displayName = "Waterfox",
      .family = Family::firefox,
      .onLinux = {.user = {{"~/.waterfox/native-messaging-hosts"}},
                  .system = {{"/usr/lib/waterfox/native-messaging-hosts"},
                             ifParentExists("/usr/lib64/waterfox/native-messaging-hosts")},
                  .programs = {"/usr/bin/waterfox"},
                  .profiles = {"~/.waterfox"}},
      .onMacos = {.user = {{support + "Waterfox/NativeMessagingHosts"}},
                  .system = {{"/Library/Application Support/Waterfox/NativeMessagingHosts"}},
                  .programs =
                      macApps({"Waterfox.app", "Waterfox Current.app", "Waterfox Classic.app"}),
                  .profiles = {support + "Waterfox"}},
      .flatpakId = "net.waterfox.waterfox",
      .flatpakPersists = {"~/.waterfox"},
      .onWindows = mozillaKeyWith(
          windowsPrograms({"Waterfox\\waterfox.exe", "Waterfox Current\\waterfox.exe",
                           "Waterfox Classic\\waterfox.exe"})),
  });

  // Zen has moved: its builds read Firefox's folders (its patch of nsXREDirProvider.cpp leaves
  // them), older ones and many of its users ~/.zen's, which its maintainers keep as the bug to
  // fix; both are written. Its patch meant to add /usr/lib/zen looks one folder too deep, so
  // Firefox's system folder serves it. What it reads on Windows is not known: it is not offered
  // there.
  table.push_back({
      .name = "zen",
      .displayName = "Zen",
      .family = Family::firefox,
      .onLinux = {.user = {{"~/.mozilla/native-messaging-hosts"},
                           {"~/.zen/native-messaging-hosts"}},
                  .system = mozillaSystem,
                  .programs = {},
                  .profiles = {"~/.zen"}},
      .onMacos = {.user = {{support + "Mozilla/NativeMessagingHosts"}},
                  .system = {{mozillaSupport}},
                  .programs = macApps({"Zen.app"})},
      .flatpakId = "app.zen_browser.zen",
      .flatpakPersists = {"~/.zen"},
  });

  // Floorp reads Firefox's folders (its runtime leaves nsXREDirProvider.cpp's as they are); other
  // hosts write ~/.floorp's as well, which is harmless. Neither its programs on macOS nor what
  // it reads on Windows is known.
  table.push_back({
      .name = "floorp",
      .displayName = "Floorp",
      .family = Family::firefox,
      .onLinux = {.user = {{"~/.mozilla/native-messaging-hosts"},
                           {"~/.floorp/native-messaging-hosts"}},
                  .system = mozillaSystem,
                  .programs = {},
                  .profiles = {"~/.floorp"}},
      .onMacos = {.user = {{support + "Mozilla/NativeMessagingHosts"}},
                  .system = {{mozillaSupport}},
                  .programs = {}},
      .flatpakId = "one.ablaze.floorp",
      .flatpakPersists = {"~/.floorp"},
  });

  // Tor Browser keeps its home, and Firefox's folder of hosts in it, inside the bundle the user
  // unpacked: found where torbrowser-launcher unpacks it, and only on Linux, the one system where
  // that folder has been seen. Its bundle has no folder for every user.
  table.push_back({
      .name = "tor",
      .displayName = "Tor Browser",
      .family = Family::firefox,
      .onLinux = {.user = {{"~/.local/share/torbrowser/tbb/*/tor-browser*/Browser/TorBrowser/Data/"
                            "Browser/.mozilla/native-messaging-hosts"}},
                  .system = {},
                  .programs = {},
                  .profiles = {"~/.local/share/torbrowser/tbb/*/tor-browser*"}},
      .onMacos = {},
  });
  return table;
}

}  // namespace

bool offeredOn(const Browser& browser, platform::System system) {
  if (system == platform::System::windows) return !browser.onWindows.keys.empty();
  const BrowserPlaces& places = browser.places(system);
  return !places.user.empty() || !places.system.empty();
}

const std::vector<Browser>& browserTable() {
  static const std::vector<Browser> table = makeTable();
  return table;
}

std::vector<const Browser*> browsersOn(platform::System system) {
  std::vector<const Browser*> browsers;
  for (const Browser& browser : browserTable()) {
    if (offeredOn(browser, system)) browsers.push_back(&browser);
  }
  return browsers;
}

const Browser* findBrowser(std::string_view name) {
  for (const Browser& browser : browserTable()) {
    if (browser.name == name) return &browser;
  }
  return nullptr;
}

std::string browserNames(platform::System system) {
  std::string names;
  for (const Browser* browser : browsersOn(system)) {
    if (!names.empty()) names += ", ";
    names += browser->name;
  }
  return names;
}

}  // namespace velmor::registration
