#pragma once

// Where the browsers look for the host on Windows, and what velmor-register writes there: plain
// functions of the browser table's Windows column, with no call into Windows, so that a test on
// any system covers them.

#include <string>
#include <string_view>
#include <vector>

#include "register/browser_table.h"
#include "register/registry.h"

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

// The folder of that manifest's folder: the one velmor-register makes and may remove when empty.
std::string windowsManifestsRoot(Scope scope, const WindowsFolders& folders);

// The browser's programs, expanded, in the table's order; a pattern whose folder is unknown is
// left out.
std::vector<std::string> windowsProgramPaths(const Browser& browser, const WindowsFolders& folders);

// `folder` + "\" + `component`, with exactly one backslash between them.
std::string appendWindowsPath(std::string_view folder, std::string_view component);

// True for "C:\..." (or "C:/...") and for "\\server\share\..." paths: a path that does not depend
// on a current folder or drive.
bool isAbsoluteWindowsPath(std::string_view path);

// Where a manifest's "path" leads on Windows, where it may be relative to the manifest's folder:
// `bridge` itself when absolute, else joined to the folder of `manifestPath`, with "." and ".."
// resolved as Windows resolves them when it starts the program.
std::string resolveBridgePath(std::string_view manifestPath, std::string_view bridge);

// True when `one` and `other` are the same path as Windows compares them (case and slashes
// aside).
bool sameWindowsPath(std::string_view one, std::string_view other);

// The security descriptor (in the system's descriptor language) of the folders that hold the
// system's manifests: a protected access list, which takes nothing from the folder above, giving
// SYSTEM and the administrators full control and the users read access, to the folder and
// everything made in it. ProgramData's own list lets every user make folders there and own them.
std::string adminOnlyFolderSecurityDescriptor();

// What write --system does with a folder on the way to the system's manifests that is there
// already, by who owns it.
enum class FolderOwnerAction {
  // SYSTEM, the administrators or TrustedInstaller: only they can change it; it is given the
  // administrators' access list.
  keep,
  // The account running velmor-register: an account that also runs unelevated, which as the
  // owner could give itself write access again later. The administrators are made its owner,
  // then it is given their access list.
  takeOwnership,
  // Any other account, or an owner that cannot be told: whoever made it may have put anything in
  // it, or may still hold it open. It is left as it is, and nothing is written.
  refuse,
};

// What to do with a folder owned by `ownerSid` when the administrator writing runs as `ownSid`
// (security identifiers as text, "S-1-5-18"; empty when unknown).
FolderOwnerAction systemFolderOwnerAction(std::string_view ownerSid, std::string_view ownSid);

// The name of the temporary file beside `path` that a write goes through: `path` with a suffix of
// the bytes of `random` in hex, so that nobody can guess it and make it first.
std::string temporaryFileName(std::string_view path, std::string_view random);
