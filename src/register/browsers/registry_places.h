#pragma once

// Where the browsers look for the host on Windows, through the registry, and what velmor-register
// writes there: plain functions of the browser table's Windows column, with no call into Windows,
// so that a test on any system covers them.

#include <string>
#include <string_view>
#include <vector>

#include "register/browsers/browser_table.h"
#include "register/browsers/known_folders.h"
#include "register/system/registry.h"
#include "register/system/scope.h"

namespace velmor::registration {

// A host key that a browser reads, and the scope it belongs to (HKCU: user, HKLM: system).
struct RegistryPlace {
  RegistryKey key;
  Scope scope;
};

// The host's keys, in the order `browser` looks for them: HKEY_CURRENT_USER before
// HKEY_LOCAL_MACHINE; within a hive each view in the table's order; within a view each key in
// the table's order. A key of HKEY_CURRENT_USER\Software, being one key in both views, comes once.
std::vector<RegistryPlace> registrySearchOrder(const Browser& browser);

// The key velmor-register writes for `browser`: its own key in HKEY_CURRENT_USER, or for the
// system in HKEY_LOCAL_MACHINE through the 64-bit view (the registry's own, which 64-bit Windows
// shows as HKLM\Software to 64-bit programs; every browser reads both views there).
RegistryKey registryTarget(const Browser& browser, Scope scope);

// The manifest that key points at: com.velmor.bridge.json in the browser's folder of
// <local application data>\Velmor\NativeMessagingHosts, or of the same in the program data
// folder for the system. Empty when the folder it needs is unknown.
std::string windowsManifestPath(const Browser& browser, Scope scope, const WindowsFolders& folders);

// A key velmor-register writes, and the manifest its default value names.
struct RegistryWrite {
  RegistryKey key;
  std::string manifest;
};

// What velmor-register writes for `browser` in `scope`: its own key and manifest, then those of
// the browser it is also written as, if any (Opera is written as Google Chrome too).
std::vector<RegistryWrite> registryWrites(const Browser& browser, Scope scope,
                                          const WindowsFolders& folders);

// The folder of that manifest's folder: the one velmor-register makes and may remove when empty.
std::string windowsManifestsRoot(Scope scope, const WindowsFolders& folders);

// The browser's programs, expanded, in the table's order; a pattern whose folder is unknown is
// left out.
std::vector<std::string> windowsProgramPaths(const Browser& browser, const WindowsFolders& folders);

}  // namespace velmor::registration
