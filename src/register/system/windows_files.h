#pragma once

// The file work of velmor-register on Windows: what is at a manifest's path, reading it,
// writing one whole or not at all, removing it and the folders left empty, making the folders of
// the system's manifests so that only administrators can change them; and where this user's
// folders and this program are. Paths are UTF-8; every failure comes back with its reason. Only
// on Windows (windows_files_windows.cc); disk_windows.cc puts it behind Disk.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "register/disk.h"
#include "register/windows_places.h"

// What is at `path`: only a file on disk is read, and at most `limit` bytes of it.
ManifestFileRead readWindowsFile(const std::string& path, size_t limit);

// True when `path` names a file (not a folder).
bool isWindowsFile(const std::string& path);

// Writes `text` as the file at `path`, replacing what is there, so that a reader sees the old
// file or the new one whole: a temporary file in the same folder is written, flushed to disk and
// moved into place; it is removed on every failure. The temporary file is made new, at a name
// with a random part (temporaryFileName), so that no file made there beforehand is written
// through. Makes the missing folders first. None on success, otherwise why not.
std::optional<std::string> writeWindowsFileWhole(const std::string& path, std::string_view text);

// Makes the folders from `top` down to `folder` (which lies in it) fit to hold the system's
// manifests, top first: a folder missing is made with adminOnlyFolderSecurityDescriptor(); one
// there already must be a folder of its own (not a link to another place) owned by SYSTEM, the
// administrators or TrustedInstaller, or by this account, which then gives it to the
// administrators first (systemFolderOwnerAction); it is then given that descriptor, so that no
// other account can change it or what it holds afterwards. None on success, otherwise why not; a
// folder refused is left as it is, and nothing below it is looked at.
std::optional<std::string> makeAdminOnlyFolders(const std::string& top, const std::string& folder);

// True when this process runs with the administrators' rights (an elevated prompt).
bool runsAsAdministrator();

// Removes the file at `path`; none on success, otherwise why not.
std::optional<std::string> removeWindowsFile(const std::string& path);

// Removes `folder` and then each folder above it up to and including `last`, while each is
// empty. Stops quietly at the first that is not.
void removeEmptyWindowsFolders(const std::string& folder, const std::string& last);

// This user's local application data, the machine's program data and program files folders.
WindowsFolders currentWindowsFolders();

// The full path of the running program's file; none when the system cannot tell.
std::optional<std::string> ownWindowsProgramPath();
