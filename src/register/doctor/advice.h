#pragma once

// What doctor advises about a browser's manifest, on every system: the velmor-register command
// that writes it again, and what to do about each fault found in it. A fix is a command only when
// every word of it is known and can be written safely for the user's shell (command_words.h);
// otherwise it says in words what to do, with no word for the user to fill in. No command takes
// something away unless the write after it is sure to put ours in its place, and nothing is taken
// away that velmor-register did not choose the place of: on Windows a key's value is data, so a
// command removes the key and never the file or folder it names; on Linux and macOS a manifest's
// place is velmor-register's own, so a file there may be removed, and a folder only when empty.

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "register/browsers/browser_table.h"
#include "register/browsers/user_folders.h"
#include "register/doctor/finding.h"
#include "register/manifests/manifest_check.h"
#include "register/registrations/occupants.h"
#include "register/system/registry.h"
#include "register/system/stores.h"

namespace velmor::registration {

// What the advice is given for, and from what it builds its commands.
struct AdviceContext {
  platform::System os;
  // velmor-register as a command names it, unquoted: "velmor-register" where the shell finds this
  // very program by that name, else its full path (on Windows always its full path); empty when
  // that path is not known.
  std::string program;
  // velmor-register as a command run by sudo names it: sudo searches a PATH of its own, so on
  // POSIX its full path when that is known.
  std::string administratorsProgram;
  // The bridge beside velmor-register when a browser can start it, else empty.
  std::string ownBridge;
  // Where write puts the manifests (and on Windows the keys), and what it finds there: a command
  // joins a removal to the write only when nothing else stands in the write's way.
  UserFolders folders;
  SystemStores stores;
  // The extensions that this build of Velmor names: each manifest must allow them.
  std::vector<std::string> buildOrigins = {};
  std::vector<std::string> buildAddonIds = {};
  // The root under which doctor looked at the system's folders (--root): a copy, which a write
  // of the system's manifests would not change. Empty for the system's own.
  std::string systemRoot = {};
  // What keeps the user's folders from being written, which must be dealt with first.
  std::optional<FolderProblem> foldersProblem = {};
  // The user's data folder, where write finds a Flatpak installed for the user alone, whose
  // sandbox it sets up too; empty where there is none.
  std::string dataHome = {};
};

// Where a manifest that doctor advises about is, and what names it.
struct ManifestAt {
  std::string path;
  Scope scope;
  // On Windows, the key whose default value names the manifest; what takes it out of use.
  std::optional<RegistryKey> key = {};
};

// What a fix takes away before it writes: the command that does it, the same said in words ("remove
// the key ..."), and what it clears from the write's way.
struct Removal {
  std::string command;
  std::string words;
  WriteCleared cleared;
};

// The extensions a manifest of `browser` allowing `allowed` must allow: those and the build's.
std::vector<std::string> allowedWithBuilds(const AdviceContext& context, const Browser& browser,
                                           const std::vector<std::string>& allowed);

// `words`, then the velmor-register command that writes the manifest of `browser` in `scope`
// allowing `allowed` and the build's extensions, after `first` when given (" && " between them,
// so that the write runs only once the removal is done). Words alone when a word of the command is
// not known or cannot be written safely, or when something other than what `first` takes away
// would make write refuse.
Advice writeAdvice(const AdviceContext& context, std::string words, const Browser& browser,
                   Scope scope, const std::vector<std::string>& allowed,
                   const Removal* first = nullptr);

// What to do about `problem` in the manifest at `manifest`, found by `check`.
Advice faultAdvice(const AdviceContext& context, const ManifestProblem& problem,
                   const ManifestCheck& check, const Browser& browser, const ManifestAt& manifest);

// What to do about a sound manifest that velmor-register did not write and that leaves out some
// of the build's extensions.
Advice foreignManifestAdvice(const AdviceContext& context, const ManifestCheck& check,
                             const Browser& browser, const ManifestAt& manifest);

// The command that takes the broken manifest at `manifest` out of the way of a sound one after
// it, without writing one: `velmor-register remove` for one it wrote, else as for any manifest
// it did not write (`rm`, `rmdir`, `reg delete`). Words when there is no such command.
Advice removalAdvice(const AdviceContext& context, const ManifestCheck& check,
                     const Browser& browser, const ManifestAt& manifest, std::string words);

// `words`, then the command `velmor-register remove --browser NAME` for this user, which takes
// away what write made for `browser` here, its Flatpak's sandbox included. Words alone when the
// program cannot be named safely.
Advice userRemovalAdvice(const AdviceContext& context, const Browser& browser, std::string words);

}  // namespace velmor::registration
