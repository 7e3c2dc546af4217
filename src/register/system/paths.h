#pragma once

// Paths as each system writes them, with no call into any system, so that a test on any system
// covers them: a POSIX path under a root, Windows' paths with drives, shares and backslashes, and
// the name of the temporary file a write goes through.

#include <string>
#include <string_view>

namespace velmor::registration {

// The absolute `path` as seen under `root`; `path` itself when `root` is empty.
std::string underRoot(std::string_view root, std::string_view path);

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

// The name of the temporary file beside `path` that a write on Windows goes through: `path` with a
// suffix of the bytes of `random` in hex, so that nobody can guess it and make it first.
std::string temporaryFileName(std::string_view path, std::string_view random);

}  // namespace velmor::registration
