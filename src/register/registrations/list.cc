// velmor-register list: what each browser asked for would read. Where keys name the manifests,
// the key it takes first and the manifest it names; where folders hold them, each manifest path
// and its state, each Snap or Flatpak of a browser with what it can reach, and in each Flatpak's
// sandbox the manifests and the bridge copy that write puts there.

#include <algorithm>
#include <cstdio>

#include "register/browsers/manifest_folders.h"
#include "register/browsers/registry_places.h"
#include "register/manifests/manifest_check.h"
#include "register/registrations/commands.h"
#include "register/registrations/occupants.h"
#include "register/registrations/targets.h"
#include "register/system/paths.h"

namespace velmor::registration {

namespace {

// What list says of a browser's manifest or key.
enum class Listing {
  absent,
  registered,
  foreign,
  broken,
  unknown,
  sandboxed,  // a Snap or Flatpak of the browser, which reads no manifest itself
};

const char* listingName(Listing listing) {
  switch (listing) {
    case Listing::absent:
      return "absent";
    case Listing::registered:
      return "registered";
    case Listing::foreign:
      return "foreign";
    case Listing::broken:
      return "broken";
    case Listing::unknown:
      return "unknown";
    case Listing::sandboxed:
      return "sandboxed";
  }
  return "unknown";
}

// The manifest's state, and its problems after `lead` (" " after its path, ", which " after a
// key's arrow).
Listing manifestListing(const ManifestCheck& check, Family family, const std::string& lead,
                        std::string& what) {
  if (!check.problems.empty()) {
    for (size_t index = 0; index < check.problems.size(); ++index) {
      what += (index == 0 ? lead : "; it ") + problemText(check.problems[index], check, family);
    }
    return Listing::broken;
  }
  return check.writtenByRegister ? Listing::registered : Listing::foreign;
}

// The first of the keys that `browser` reads, in its order, and what it leads to: the browser
// takes the first key it finds, whatever it holds. With --system, what it finds for every user.
Listing keyListing(const Browser& browser, const RegisterRequest& request,
                   const SystemStores& stores, std::string& what) {
  std::vector<RegistryPlace> order = registrySearchOrder(browser);
  std::erase_if(order, [&](const RegistryPlace& place) {
    return request.scope == Scope::system && place.scope != Scope::system;
  });
  what = registryKeyText(order.front().key);
  for (const RegistryPlace& place : order) {
    Result<std::string> manifest = stores.registry.readDefault(place.key);
    if (manifest.is(Condition::absent)) continue;
    what = registryKeyText(place.key);
    if (manifest.is(Condition::wrongKind)) {
      what += " holds no manifest path";
      return Listing::broken;
    }
    if (!manifest) {
      what += " cannot be read (" + manifest.words() + ")";
      return Listing::unknown;
    }
    if (!isAbsoluteWindowsPath(*manifest)) {
      what += " names the manifest " + *manifest + " by a relative path";
      return Listing::broken;
    }
    what += " -> " + *manifest;
    Result<ManifestCheck> check =
        checkManifestFile(*manifest, browser.family, readerFor(request, stores.disk));
    if (!check || !check->found) {
      what += ", which does not exist";
      return Listing::broken;
    }
    return manifestListing(*check, browser.family, ", which ", what);
  }
  return Listing::absent;
}

Listing fileListing(const RegistrationTarget& target, const RegisterRequest& request,
                    const SystemStores& stores, std::string& what) {
  what = target.manifest;
  Result<ManifestCheck> check =
      checkManifestFile(target.manifest, target.family, readerFor(request, stores.disk));
  if (!check) {
    what += " cannot be looked at (" + check.words() + ")";
    return Listing::unknown;
  }
  if (!check->found) return Listing::absent;
  return manifestListing(*check, target.family, " ", what);
}

// The state of a sandbox's manifest: as any manifest's, but a link there is never followed, by
// velmor-register or by the browser inside, whatever it leads to.
Listing sandboxManifestListing(const std::string& manifest, const Browser& browser,
                               const RegisterRequest& request, const SystemStores& stores,
                               std::string& what) {
  RegistrationTarget place{manifest, std::nullopt, browser.family, {&browser}, {}};
  Listing listing = fileListing(place, request, stores, what);
  if (listing != Listing::broken) {
    if (std::optional<std::string> odd = notAFileThere(manifest, stores.disk)) {
      what = manifest + " " + *odd;
      return Listing::broken;
    }
  }
  return listing;
}

// The state of a sandbox's bridge copy: registered when it is an executable file.
Listing bridgeCopyListing(const SandboxTarget& target, Disk& disk, std::string& what) {
  what = target.bridge;
  Result<platform::FileKind> kind = disk.kindAt(target.bridge);
  if (!kind) {
    what += " cannot be looked at (" + kind.words() + ")";
    return Listing::unknown;
  }
  if (*kind == platform::FileKind::none) return Listing::absent;
  if (std::optional<std::string> odd = notAFileThere(target.bridge, disk)) {
    what += " " + *odd;
    return Listing::broken;
  }
  if (Result<> program = disk.checkProgram(target.bridge); !program) {
    what += " " + program.words();
    return Listing::broken;
  }
  return Listing::registered;
}

// What a Flatpak of `browser` reads, said after its path: `target` is its sandbox.
std::string flatpakReach(const Browser& browser, const SandboxTarget* target) {
  bool gecko = sandboxReach(browser.family) == SandboxReach::throughPortal;
  std::string proxy = gecko ? "xdg-native-messaging-proxy, which reads the manifests above "
                              "(doctor tells which)"
                            : "";
  if (target == nullptr) {
    // With --system or --user-data-dir: a sandbox is the user's, and listed for the user alone.
    return ": reads the manifests in its sandbox, which list shows for the user's own folders" +
           (gecko ? ", unless it asks " + proxy : "");
  }
  if (target->manifests.empty()) {
    std::string lost;
    for (const std::string& folder : target->lostFolders) {
      lost += (lost.empty() ? "" : " and ") + folder;
    }
    return ": reads " + lost +
           " inside its sandbox, which the Flatpak does not keep: no manifest can be put there" +
           (gecko ? "; it may ask " + proxy : "");
  }
  return ": reads the manifest below, in its sandbox, and starts the copy of the bridge there, "
         "which reaches Velmor only while it runs" +
         (gecko ? ", unless it asks " + proxy : "");
}

// A line of list: the browser's name, then the state and what is listed, the names laid out in
// one column once every line is known.
struct ListLine {
  std::string name;
  std::string rest;
};

ListLine listLine(const Browser& browser, Listing listing, const std::string& what) {
  char state[24];
  std::snprintf(state, sizeof(state), " %-11s ", listingName(listing));
  return {browser.name, state + what};
}

// The names in a column as wide as the longest of them, and never narrower than 9.
void sayAll(CommandOutputCollector& output, const std::vector<ListLine>& lines) {
  size_t width = 9;
  for (const ListLine& line : lines) width = std::max(width, line.name.size());
  for (const ListLine& line : lines) {
    output.say(line.name + std::string(width - line.name.size(), ' ') + line.rest);
  }
}

}  // namespace

CommandOutput listRegistrations(const RegisterRequest& request, const SystemStores& stores) {
  CommandOutputCollector output;
  if (Result<> folders = checkFolders(request, "nothing to list"); !folders) {
    return output.refuse(folders.words());
  }
  std::vector<const Browser*> browsers =
      request.browsers.empty() ? browsersOn(request.os) : request.browsers;
  std::vector<ListLine> lines;
  std::string what;
  // Where keys name the manifests, each browser reads one key of several, in its order; where
  // folders hold them, every file of the browsers asked for is listed once.
  if (onWindows(request)) {
    for (const Browser* browser : browsers) {
      Listing listing = keyListing(*browser, request, stores, what);
      lines.push_back(listLine(*browser, listing, what));
    }
    sayAll(output, lines);
    return output.result();
  }
  for (const RegistrationTarget& target :
       registrationTargets(browsers, request.os, request.scope, request.folders)) {
    Listing listing = fileListing(target, request, stores, what);
    lines.push_back(listLine(*target.browsers.front(), listing, what));
  }
  // A browser with no place here (Tor Browser with no bundle found) is listed all the same.
  for (const Browser* browser : browsers) {
    if (!hasPlaceHere(*browser, request)) {
      lines.push_back(listLine(*browser, Listing::absent, noPlaceHere(*browser, request)));
    }
  }
  // A sandboxed install reads none of these folders itself: what it can reach, if anything, and
  // what a Flatpak's sandbox holds of write's.
  std::vector<SandboxTarget> sandboxes = sandboxTargets(request, browsers, stores.disk, false);
  for (const Browser* browser : browsers) {
    const SandboxTarget* sandbox = nullptr;
    for (const SandboxTarget& target : sandboxes) {
      if (target.browser == browser) sandbox = &target;
    }
    for (const SandboxPlace& place :
         sandboxPlaces(*browser, request.os, request.folders, request.dataHome)) {
      if (place.kind == Sandbox::flatpak) {
        if (!isFlatpakInstall(place.path, stores.disk)) continue;
        lines.push_back(listLine(*browser, Listing::sandboxed,
                                 "Flatpak " + place.path + flatpakReach(*browser, sandbox)));
        continue;
      }
      if (!stores.disk.exists(place.path)) continue;
      lines.push_back(
          listLine(*browser, Listing::sandboxed,
                   "Snap " + place.path +
                       (sandboxReach(browser->family) == SandboxReach::throughPortal
                            ? ": reaches these manifests from outside its sandbox, through "
                              "xdg-native-messaging-proxy or the desktop portal"
                            : ": cannot start the bridge, as the Chromium family in a Snap "
                              "starts no program outside it")));
    }
    if (sandbox == nullptr) continue;
    // Once the Flatpak is gone, only what is left of write's is worth a line.
    bool installed = !sandbox->installedAt.empty();
    for (const std::string& manifest : sandbox->manifests) {
      Listing listing = sandboxManifestListing(manifest, *browser, request, stores, what);
      if (installed || listing != Listing::absent) {
        lines.push_back(listLine(*browser, listing, what));
      }
    }
    if (!sandbox->manifests.empty() || !installed) {
      Listing listing = bridgeCopyListing(*sandbox, stores.disk, what);
      if (installed || listing != Listing::absent) {
        lines.push_back(listLine(*browser, listing, what));
      }
    }
  }
  sayAll(output, lines);
  return output.result();
}

}  // namespace velmor::registration
