#pragma once

// The places a command acts on: the browsers it takes, and what write makes, list shows and remove
// takes away for them: the manifest file and, on Windows, the registry key that names it, with the
// browsers that read them. Some browsers share one (Brave reads Google Chrome's folders,
// Thunderbird Firefox's), so a target may serve more than the browsers asked for.

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "register/browsers/browser_table.h"
#include "register/browsers/user_folders.h"
#include "register/registrations/request.h"
#include "register/system/disk.h"
#include "register/system/registry.h"
#include "register/system/scope.h"

namespace velmor::registration {

struct RegistrationTarget {
  std::string manifest;
  // On Windows, the key whose default value is the manifest's path; none elsewhere.
  std::optional<RegistryKey> key;
  Family family;
  // The browsers asked for that read it, in the order asked; the first one names it in output.
  std::vector<const Browser*> browsers;
  // Browsers not asked for that read it too, of those that may (those found here).
  std::vector<const Browser*> alsoReadBy;
  // The folder that velmor-register made for its manifests and takes away once nothing is left in
  // it; empty where it leaves the folders it wrote in.
  std::string ownFolder = {};
};

// Whether a Flatpak is installed at `place`, one of sandboxPlaces' Flatpak folders: a folder, as
// Flatpak makes it; a file or a link there is none.
bool isFlatpakInstall(const std::string& place, Disk& disk);

// A Flatpak of a browser asked for, and what write sets up for it in the sandbox's own folder in
// the home, which the browser sees at the same path (applink/app_endpoint.h names its places):
// the manifests it reads inside, naming a copy of the bridge there, and that copy.
struct SandboxTarget {
  const Browser* browser;
  // Where the Flatpak is installed, for every user or for this one; empty when it is not, but
  // its sandbox's folder is still there (a Flatpak removed with its data kept).
  std::string installedAt;
  std::string folder;  // sandboxFolder(home, id)
  // In the folders where the browser reads manifests inside (sandboxManifestFolders).
  std::vector<std::string> manifests = {};
  // Its per-user folders that the Flatpak does not keep, as the browser table writes them: no
  // manifest put there from outside would be seen inside.
  std::vector<std::string> lostFolders = {};
  std::string bridge = {};  // sandboxBridgePath(home, id): the copy, written last
  std::string endpoint =
      {};  // sandboxEndpoint(home, id): where the bridge inside looks for the app
};

// The Flatpak sandboxes of `browsers` that `request` acts on, in their order: on Linux, in the
// user's own scope and for no user data folder (that is one profile's on the host); each whose
// Flatpak is installed, and unless `installedOnly`, each whose sandbox's folder is there.
std::vector<SandboxTarget> sandboxTargets(const RegisterRequest& request,
                                          const std::vector<const Browser*>& browsers, Disk& disk,
                                          bool installedOnly);

// The targets of `chosen` on `os` in `scope`, each once, in the order of `chosen` and then of each
// browser's folders, with the browsers of `readers` not chosen that read them too. On Windows a
// target with no manifest path is one whose folder is unknown.
std::vector<RegistrationTarget> registrationTargets(
    const std::vector<const Browser*>& chosen, platform::System os, Scope scope,
    const UserFolders& folders, const std::vector<const Browser*>& readers = {});

// The browsers offered on the request's system that are found here: one of their programs is
// there (under the root, for a root), or one of their profile folders.
std::vector<const Browser*> browsersFoundHere(const RegisterRequest& request, Disk& disk);

// "Google Chrome", "Google Chrome and Brave", "Google Chrome, Chromium and Brave"
std::string displayNames(const std::vector<const Browser*>& browsers);

// The browsers write takes: those named, else those found here, as a program, a profile folder
// or a Flatpak (all of them under a root, the Chromium family for a user data folder).
std::vector<const Browser*> browsersToWrite(const RegisterRequest& request, Disk& disk);

// The browsers of `chosen` that write can register: those for which the request allows
// extensions. One found here without them is skipped with a line said to `output`; one named by
// the request without them refuses the whole command, as does nothing left: the problem is the
// refusal.
Result<std::vector<const Browser*>> browsersWithExtensions(
    const RegisterRequest& request, const std::vector<const Browser*>& chosen,
    CommandOutputCollector& output);

// The browsers of `chosen` that have a place here in the request's scope (Arc has no folder for
// every user; Tor Browser's are inside its bundle, where one is found). One found here without
// one is skipped with a line said to `output`; one named by the request without one refuses the
// whole command, as does nothing left.
Result<std::vector<const Browser*>> browsersWithPlaces(const RegisterRequest& request,
                                                       const std::vector<const Browser*>& chosen,
                                                       CommandOutputCollector& output);

// Whether `browser` has a place here in the request's scope, and, where it has none, why: "none
// of its folders here (PATTERN)", "no folder for every user on this system".
bool hasPlaceHere(const Browser& browser, const RegisterRequest& request);
std::string noPlaceHere(const Browser& browser, const RegisterRequest& request);

// Whether the folders the request needs can be used: the problem says why not, ending in
// `nothing` (what was not done).
Result<> checkFolders(const RegisterRequest& request, const char* nothing);

// ", which Google Chrome reads too", or nothing for a target of the browsers asked for alone.
std::string sharedNote(const RegistrationTarget& target);

}  // namespace velmor::registration
