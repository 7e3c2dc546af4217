#pragma once

// What doctor advises about a browser's manifest, on every system: the velmor-register command
// that writes it again, and what to do about each fault found in it. A fix is a command only when
// every word of it is known; otherwise it says in words what to run, so that nothing printed
// holds a word for the user to fill in. No command takes something away before a step that is
// sure to replace it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "register/browser_table.h"
#include "register/findings.h"
#include "register/manifest_check.h"
#include "register/registry.h"
#include "register/user_folders.h"

// What the advice is given for, and from what it builds its commands.
struct AdviceContext {
  platform::System os;
  // velmor-register as a command names it: "velmor-register", or on Windows the full path of
  // velmor-register.exe; empty when that path is not known, and then no write is runnable.
  std::string program;
  // velmor-register as a command run by sudo names it: sudo searches a PATH of its own, so on
  // POSIX by its full path when that is known.
  std::string administratorsProgram;
  // The bridge beside velmor-register when a browser can start it, else empty.
  std::string ownBridge;
  // The extensions that this build of Velmor names: each manifest must allow them.
  std::vector<std::string> buildOrigins = {};
  std::vector<std::string> buildAddonIds = {};
  // The Chromium user data folder that the user's manifests are for (--user-data-dir), if any.
  std::string userDataDir = {};
  // The root under which doctor looked at the system's folders (--root): a copy, which a write
  // of the system's manifests would not change. Empty for the system's own.
  std::string systemRoot = {};
  // What keeps the user's folders from being written, which must be dealt with first.
  std::optional<FolderProblem> foldersProblem = {};
};

// Where a manifest that doctor advises about is, and what names it.
struct ManifestAt {
  std::string path;
  Scope scope;
  // On Windows, the key whose default value names the manifest; what takes it out of use.
  std::optional<RegistryKey> key = {};
};

// `word` as one word of a command typed where the users of `os` type them: a POSIX shell, or
// Windows' Command Prompt.
std::string commandWord(platform::System os, std::string_view word);

// `command` as run where it may change the system's manifests: with sudo on POSIX; on Windows
// the prompt itself must be an administrator's, which the advice's words say.
std::string asAdministrator(platform::System os, Scope scope, const std::string& command);

// How a command starts velmor-register to change the manifests of `scope`: as root through sudo
// for the system's on POSIX.
std::string registerCommand(const AdviceContext& context, Scope scope);

// The extensions a manifest of `browser` allowing `allowed` must allow: those and the build's.
std::vector<std::string> allowedWithBuilds(const AdviceContext& context, const Browser& browser,
                                           const std::vector<std::string>& allowed);

// `words`, then the velmor-register command that writes the manifest of `browser` in `scope`
// allowing `allowed` and the build's extensions.
Advice writeAdvice(const AdviceContext& context, std::string words, const Browser& browser,
                   Scope scope, const std::vector<std::string>& allowed);

// What to do about `problem` in the manifest at `manifest`, found by `check`.
Advice faultAdvice(const AdviceContext& context, const ManifestProblem& problem,
                   const ManifestCheck& check, const Browser& browser, const ManifestAt& manifest);

// What to do about a sound manifest that velmor-register did not write and that leaves out some
// of the build's extensions.
Advice foreignManifestAdvice(const AdviceContext& context, const ManifestCheck& check,
                             const Browser& browser, const ManifestAt& manifest);
