#include "register/doctor/advice.h"

#include <algorithm>

#include "register/doctor/command_words.h"
#include "register/doctor/word_lists.h"
#include "register/registrations/request.h"
#include "register/system/disk.h"
#include "register/system/paths.h"

namespace velmor::registration {

namespace {

bool onWindows(const AdviceContext& context) {
  return context.os == platform::System::windows;
}

bool needsAdministratorsPrompt(const AdviceContext& context, Scope scope) {
  return onWindows(context) && scope == Scope::system;
}

// `command` as run where it may change the system's manifests: with sudo on POSIX; on Windows
// the prompt itself must be an administrator's, which the advice's words say.
std::string asAdministrator(const AdviceContext& context, Scope scope, std::string command) {
  if (scope != Scope::system || onWindows(context)) return command;
  command.insert(0, "sudo ");
  return command;
}

// velmor-register as a command that changes the manifests of `scope` starts it: quoted for the
// shell, as root through sudo for the system's on POSIX. None when its path is not known or
// cannot be written safely.
std::optional<std::string> registerProgram(const AdviceContext& context, Scope scope) {
  const std::string& program =
      scope == Scope::system ? context.administratorsProgram : context.program;
  if (program.empty()) return std::nullopt;
  std::optional<std::string> word = commandWord(context.os, program);
  if (!word) return std::nullopt;
  return asAdministrator(context, scope, *word);
}

// `words` ending in ": ", as they read before a command run from an administrator's prompt on
// Windows, which the words must say since the command cannot.
std::string promptFor(const AdviceContext& context, Scope scope, std::string words) {
  if (!needsAdministratorsPrompt(context, scope) || words.empty()) return words;
  if (words.ends_with(": ")) words.resize(words.size() - 2);
  words += ", from an administrator's prompt: ";
  return words;
}

// `words`, then `command`, which changes the manifests of `scope` through velmor-register: with
// what must come first, and not to be run as it is where it would not act where doctor looked.
Advice changeAdvice(const AdviceContext& context, Scope scope, std::string words,
                    std::string command) {
  words = promptFor(context, scope, std::move(words));
  bool runnable = true;
  // Under --root the system's folders looked at are a copy's, which the command does not change.
  if (scope == Scope::system && !context.systemRoot.empty()) {
    words = "on the system installed from " + context.systemRoot + ", " + words;
    runnable = false;
  }
  if (scope == Scope::user && context.foldersProblem) {
    words = "first " + context.foldersProblem->remedy + ", then " + words;
    runnable = false;
  }
  return {std::move(words), std::move(command), runnable};
}

// "velmor-register" as the words name it on this system.
std::string programName(const AdviceContext& context) {
  return onWindows(context) ? "velmor-register.exe" : "velmor-register";
}

// What is in the manifest's place instead of a file ("a folder"), or empty for a file.
std::string notAFileKind(const ManifestCheck& check) {
  for (const ManifestProblem& problem : check.problems) {
    if (problem.fault == ManifestFault::notAFile) return problem.detail;
  }
  return {};
}

// What takes the manifest at `manifest`, which velmor-register did not write, out of the
// browser's way. On Windows the key that names it, and never what its value names, which is
// data: any file or folder at all. Elsewhere the manifest's place is velmor-register's own: a
// file (or a link) there is removed, a folder only when it is empty. None when nothing may be taken
// away by a command (a folder that holds something), or its path cannot be written safely.
std::optional<Removal> removalOf(const AdviceContext& context, const ManifestAt& manifest,
                                 const ManifestCheck& check) {
  if (manifest.key) {
    std::string command = "reg delete ";
    command += regCommandKey(*manifest.key);
    command += " /f";
    return Removal{command, "remove the key " + registryKeyText(*manifest.key), {{}, manifest.key}};
  }
  std::string kind = notAFileKind(check);
  if (kind == folderKind) return std::nullopt;
  std::optional<std::string> path = commandWord(context.os, manifest.path);
  if (!path) return std::nullopt;
  bool folder = kind == emptyFolderKind;
  // A link there that leads to an empty folder is taken away itself, which rmdir refuses to do.
  if (folder) {
    Result<platform::FileKind> there = context.stores.disk.kindAt(manifest.path);
    folder = !there || *there != platform::FileKind::other;
  }
  std::string command =
      asAdministrator(context, manifest.scope, (folder ? "rmdir " : "rm ") + *path);
  return Removal{command,
                 (folder ? "remove the empty folder " : "remove ") + manifest.path,
                 {manifest.path, {}}};
}

// Why the removal of `manifest` cannot be a command, in words that name it.
std::string noRemovalWords(const AdviceContext& context, const ManifestAt& manifest,
                           const ManifestCheck& check) {
  if (notAFileKind(check) == folderKind) {
    return manifest.path +
           " holds files or folders: look at what is in it and move it out of "
           "the way, then run doctor again";
  }
  return manifest.path + " cannot be written safely in a command for " +
         (onWindows(context) ? "Command Prompt" : "the shell") +
         ": remove it yourself, then run doctor again";
}

// On Windows, what is left where the key points once the key is gone, said in words.
std::string leftAsItIs(const ManifestAt& manifest, const ManifestCheck& check) {
  std::string kind = notAFileKind(check);
  return " (" + manifest.path + (kind.empty() ? ", the file it names" : ", " + kind) +
         ", is left as it is)";
}

}  // namespace

std::vector<std::string> allowedWithBuilds(const AdviceContext& context, const Browser& browser,
                                           const std::vector<std::string>& allowed) {
  std::vector<std::string> all = allowed;
  for (const std::string& entry :
       browser.family == Family::chromium ? context.buildOrigins : context.buildAddonIds) {
    if (std::find(all.begin(), all.end(), entry) == all.end()) all.push_back(entry);
  }
  return all;
}

Advice writeAdvice(const AdviceContext& context, std::string words, const Browser& browser,
                   Scope scope, const std::vector<std::string>& allowed, const Removal* first) {
  bool chromium = browser.family == Family::chromium;
  bool system = scope == Scope::system;
  std::optional<std::string> program = registerProgram(context, scope);
  std::string arguments = system ? " write --system --browser " : " write --browser ";
  arguments += browser.name;

  // What the command would need that is not known here or cannot be written safely: said in
  // words, so that nothing printed holds a word to fill in.
  std::vector<std::string> needs;
  std::vector<std::string> all = allowedWithBuilds(context, browser, allowed);
  if (all.empty()) {
    needs.push_back(chromium ? "--extension-id and the id of each extension to allow"
                             : "--firefox-extension and the id of each add-on to allow");
  }
  for (const std::string& entry : all) {
    // "chrome-extension://<id>/": the id alone is shorter to type, and is 32 letters a to p.
    std::optional<std::string> word =
        commandWord(context.os, chromium ? entry.substr(19, entry.size() - 20) : entry);
    if (word) {
      arguments += chromium ? " --extension-id " : " --firefox-extension ";
      arguments += *word;
    } else {
      needs.push_back((chromium ? "--origin " : "--firefox-extension ") + entry);
    }
  }
  if (!system && chromium && !context.folders.userDataDir.empty()) {
    if (std::optional<std::string> word = commandWord(context.os, context.folders.userDataDir)) {
      arguments += " --user-data-dir " + *word;
    } else {
      needs.push_back("--user-data-dir " + context.folders.userDataDir);
    }
  }
  if (context.ownBridge.empty()) {
    needs.push_back(onWindows(context) ? "--bridge and the full path of a velmor-bridge.exe (none "
                                         "is beside velmor-register.exe)"
                                       : "--bridge and the full path of a velmor-bridge (none is "
                                         "beside velmor-register)");
  }
  std::string before = first ? first->words + ", then " : std::string();
  if (!needs.empty() || !program) {
    std::string text = words + before + "use " + programName(context) + "'s write for " +
                       browser.displayName + (system ? ", for every user (--system)" : "");
    if (needsAdministratorsPrompt(context, scope)) text += ", from an administrator's prompt";
    if (!needs.empty()) text += ", giving it " + joined(needs, ", and ");
    if (all.empty()) text += " (this build of Velmor names no extension)";
    if (!program) {
      const std::string& path = system ? context.administratorsProgram : context.program;
      text += path.empty() ? " (the path of " + programName(context) + " is not known here)"
                           : " (its path, " + path + ", cannot be written safely in a command)";
    }
    return {text, "", false};
  }

  RegisterRequest request{context.os, context.folders, scope};
  request.dataHome = context.dataHome;
  if (Result<> clear =
          checkWriteWay(request, browser, context.stores, first ? first->cleared : WriteCleared{});
      !clear) {
    return {words + before + "register the bridge; but " + clear.words() + ", and " +
                programName(context) +
                " will not write its own in its place: look at it, take it away yourself, and run "
                "doctor again",
            "", false};
  }

  std::string command = *program + arguments;
  if (first) command = first->command + " && " + command;
  return changeAdvice(context, scope, std::move(words), std::move(command));
}

Advice faultAdvice(const AdviceContext& context, const ManifestProblem& problem,
                   const ManifestCheck& check, const Browser& browser, const ManifestAt& manifest) {
  Scope scope = manifest.scope;
  bool posix = !onWindows(context);
  // Writing the manifest again would refuse the same bridge: the file itself needs the fix. Only
  // for a bridge that velmor-register named, never for any file another's manifest names.
  if (posix && check.writtenByRegister && problem.fault == ManifestFault::badBridge &&
      problem.detail == " is not executable") {
    // A system manifest under --root names the bridge as the installed system will have it.
    std::string bridge =
        scope == Scope::system ? underRoot(context.systemRoot, check.bridge) : check.bridge;
    if (std::optional<std::string> word = shellWord(bridge)) {
      return {"make it executable, or install velmor-bridge again: ",
              asAdministrator(context, scope, "chmod +x " + *word)};
    }
    return {"make " + bridge + " executable, or install velmor-bridge again", "", false};
  }
  if (problem.fault == ManifestFault::badBridge && check.writtenByRegister) {
    return writeAdvice(context,
                       context.ownBridge.empty()
                           ? "install velmor-bridge again, or name one: "
                           : "point it at the bridge beside velmor-register: ",
                       browser, scope, check.allowed);
  }
  if (check.writtenByRegister) {
    return writeAdvice(context, "write it again: ", browser, scope, check.allowed);
  }
  if (posix && problem.fault == ManifestFault::unreadable) {
    if (std::optional<std::string> path = shellWord(manifest.path)) {
      return {"make it readable: ", asAdministrator(context, scope, "chmod a+r " + *path)};
    }
    return {"make " + manifest.path + " readable for every user", "", false};
  }
  // Another program's manifest, or something that is not a manifest, in the browser's way.
  std::optional<Removal> removal = removalOf(context, manifest, check);
  if (!removal) return {noRemovalWords(context, manifest, check), "", false};
  bool notAFile = problem.fault == ManifestFault::notAFile;
  std::string words;
  if (manifest.key) {
    words = notAFile ? "a key's value is no place of velmor-register's, so " + manifest.path +
                           " (" + notAFileKind(check) + ") is left as it is; replace the key: "
                     : "velmor-register did not write it and will not replace it: correct it by "
                       "hand, or replace the key that names it" +
                           leftAsItIs(manifest, check) + ": ";
  } else {
    words = notAFile ? "it is in the manifest's place, which is velmor-register's: "
                     : "velmor-register did not write it and will not replace it: correct it by "
                       "hand, or replace it: ";
  }
  return writeAdvice(context, words, browser, scope,
                     notAFile ? std::vector<std::string>{} : check.allowed, &*removal);
}

Advice foreignManifestAdvice(const AdviceContext& context, const ManifestCheck& check,
                             const Browser& browser, const ManifestAt& manifest) {
  std::string words = "velmor-register did not write it: add them to its \"" +
                      std::string(allowedListKey(browser.family)) + "\" list by hand, or ";
  words += manifest.key ? "replace the key that names it" + leftAsItIs(manifest, check) + ": "
                        : "replace it: ";
  std::optional<Removal> removal = removalOf(context, manifest, check);
  if (!removal) return {noRemovalWords(context, manifest, check), "", false};
  return writeAdvice(context, words, browser, manifest.scope, check.allowed, &*removal);
}

Advice removalAdvice(const AdviceContext& context, const ManifestCheck& check,
                     const Browser& browser, const ManifestAt& manifest, std::string words) {
  Scope scope = manifest.scope;
  if (!check.writtenByRegister) {
    std::optional<Removal> removal = removalOf(context, manifest, check);
    if (!removal) return {noRemovalWords(context, manifest, check), "", false};
    return {words, removal->command};
  }
  std::optional<std::string> program = registerProgram(context, scope);
  std::string arguments =
      scope == Scope::system ? " remove --system --browser " : " remove --browser ";
  arguments += browser.name;
  bool fits = program.has_value();
  if (scope == Scope::user && browser.family == Family::chromium &&
      !context.folders.userDataDir.empty()) {
    std::optional<std::string> folder = commandWord(context.os, context.folders.userDataDir);
    fits = fits && folder;
    if (folder) arguments += " --user-data-dir " + *folder;
  }
  if (!fits) {
    return {
        words + "remove it with " + programName(context) + "'s remove for " + browser.displayName,
        "", false};
  }
  return changeAdvice(context, scope, std::move(words), *program + arguments);
}

Advice userRemovalAdvice(const AdviceContext& context, const Browser& browser, std::string words) {
  std::optional<std::string> program = registerProgram(context, Scope::user);
  if (!program) {
    return {words + "use " + programName(context) + "'s remove for " + browser.displayName, "",
            false};
  }
  return changeAdvice(context, Scope::user, std::move(words),
                      *program + " remove --browser " + browser.name);
}

}  // namespace velmor::registration
