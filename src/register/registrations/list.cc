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
    RegistryValue value = stores.registry.readDefault(place.key);
    if (value.state == RegistryValue::State::absent) continue;
    what = registryKeyText(place.key);
    switch (value.state) {
      case RegistryValue::State::failed:
        what += " cannot be read (" + value.error + ")";
        return Listing::unknown;
      case RegistryValue::State::notText:
        what += " holds no manifest path";
        return Listing::broken;
      default:
        break;
    }
    if (!isAbsoluteWindowsPath(value.text)) {
      what += " names the manifest " + value.text + " by a relative path";
      return Listing::broken;
    }
    what += " -> " + value.text;
    ManifestCheck check =
        checkManifestFile(value.text, browser.family, readerFor(request, stores.disk));
    if (!check.found) {
      what += ", which does not exist";
      return Listing::broken;
    }
    return manifestListing(check, browser.family, ", which ", what);
  }
  return Listing::absent;
}

Listing fileListing(const RegistrationTarget& target, const RegisterRequest& request,
                    const SystemStores& stores, std::string& what) {
  what = target.manifest;
  ManifestCheck check =
      checkManifestFile(target.manifest, target.family, readerFor(request, stores.disk));
  if (!check.lookupError.empty()) {
    what += " cannot be looked at (" + check.lookupError + ")";
    return Listing::unknown;
  }
  if (!check.found) return Listing::absent;
  return manifestListing(check, target.family, " ", what);
}

std::string listLine(const Browser& browser, Listing listing, const std::string& what) {
  char start[32];
  std::snprintf(start, sizeof(start), "%-9s %-11s ", browser.name.c_str(), listingName(listing));
  return start + what;
}

}  // namespace

CommandOutput listRegistrations(const RegisterRequest& request, const SystemStores& stores) {
  CommandOutputCollector output;
  if (std::optional<std::string> refusal = foldersRefusal(request, "nothing to list")) {
    return output.refuse(*refusal);
  }
  std::vector<const Browser*> browsers =
      request.browsers.empty() ? allBrowsers() : request.browsers;
  std::string what;
  // Where keys name the manifests, each browser reads one key of several, in its order; where
  // folders hold them, every file of the browsers asked for is listed once.
  if (onWindows(request)) {
    for (const Browser* browser : browsers) {
      Listing listing = keyListing(*browser, request, stores, what);
      output.say(listLine(*browser, listing, what));
    }
    return output.result();
  }
  for (const RegistrationTarget& target :
       registrationTargets(browsers, request.os, request.scope, request.folders)) {
    Listing listing = fileListing(target, request, stores, what);
    output.say(listLine(*target.browsers.front(), listing, what));
  }
  // A sandboxed install reads none of these folders itself: what it can reach, if anything.
  for (const Browser* browser : browsers) {
    for (const SandboxPlace& place :
         sandboxPlaces(*browser, request.os, request.folders, request.dataHome)) {
      if (!stores.disk.exists(place.path)) continue;
      output.say(listLine(*browser, Listing::sandboxed,
                          (place.kind == Sandbox::snap ? "Snap " : "Flatpak ") + place.path +
                              (sandboxReach(browser->family) == SandboxReach::throughPortal
                                   ? ": reaches these manifests from outside its sandbox, through "
                                     "xdg-native-messaging-proxy or the desktop portal "
                                     "(doctor tells which is here)"
                                   : ": cannot start the bridge, as no Chromium-family browser "
                                     "in a sandbox starts programs outside it")));
    }
  }
  return output.result();
}

}  // namespace velmor::registration
