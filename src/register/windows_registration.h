#pragma once

// velmor-register write, list and remove on Windows, where a browser finds the host through a
// registry key whose default value is the manifest's full path: each command works on keys and
// the manifests they name, through `registry` and the file work of windows_files.h. As on the
// other systems, each returns what it prints and its exit status.

#include <string>

#include "register/manifest_check.h"
#include "register/register_commands.h"
#include "register/registry.h"
#include "register/windows_places.h"

CommandOutput writeRegistrations(const RegisterRequest& request, const WindowsFolders& folders,
                                 Registry& registry);
CommandOutput listRegistrations(const RegisterRequest& request, const WindowsFolders& folders,
                                Registry& registry);
CommandOutput removeRegistrations(const RegisterRequest& request, const WindowsFolders& folders,
                                  Registry& registry);

// The manifest at `path` read as a browser on Windows reads it: the checks of checkManifestText,
// with its bridge resolved from the manifest's folder when relative and looked for on disk.
ManifestCheck checkWindowsManifest(const std::string& path, Family family);

// True when the manifests `one` and `other` are the same path as Windows compares them (case
// and slashes aside).
bool sameWindowsPath(std::string_view one, std::string_view other);

// Who a key names, as write and remove see it before they change it.
struct KeyOccupant {
  enum Kind {
    none,     // no key
    own,      // it names a manifest velmor-register wrote, or one that is gone
    other,    // it names another program's manifest, or holds no path (`why`)
    unknown,  // it could not be read (`why`)
  } kind;
  std::string value = {};  // its default value, when it has one
  std::string why = {};
};
KeyOccupant keyOccupant(Registry& registry, const RegistryKey& key, Family family);
