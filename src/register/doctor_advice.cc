#include "register/doctor_advice.h"

#include <algorithm>

#include "register/manifest_findings.h"

namespace {

bool onWindows(const AdviceContext& context) {
  return context.os == platform::System::windows;
}

bool needsAdministratorsPrompt(const AdviceContext& context, Scope scope) {
  return onWindows(context) && scope == Scope::system;
}

// On Windows a change to the system's manifests needs an administrator's prompt: the words before
// the command say so, as sudo does in the command on POSIX.
std::string promptFor(const AdviceContext& context, Scope scope, std::string words) {
  if (!needsAdministratorsPrompt(context, scope) || words.empty()) return words;
  if (words.ends_with(": ")) words.resize(words.size() - 2);
  return words + ", from an administrator's prompt: ";
}

// `words`, then the command `first` and the write after it. Only a write known to run follows
// what `first` takes away in one command; otherwise both are said in words.
Advice after(const AdviceContext& context, Scope scope, const std::string& words,
             const std::string& first, const Advice& write) {
  if (write.command.empty()) return {words + first + ", then " + write.words, "", false};
  return {promptFor(context, scope, write.words + words), first + " && " + write.command,
          write.runnable};
}

// The command that takes away a manifest velmor-register did not write, so that write may put its
// own in its place: the file, and on Windows the key that names it, which write would not replace
// either.
std::string removal(const AdviceContext& context, const ManifestAt& manifest, bool notAFile) {
  std::string path = commandWord(context.os, manifest.path);
  if (manifest.key) {
    return "reg delete " + regCommandKey(*manifest.key) + " /f && " +
           (notAFile ? "rmdir /s /q " : "del ") + path;
  }
  return asAdministrator(context.os, manifest.scope, (notAFile ? "rm -r " : "rm ") + path);
}

}  // namespace

std::string commandWord(platform::System os, std::string_view word) {
  if (os != platform::System::windows) return shellWord(word);
  // Command Prompt splits at spaces and takes these as its own; in double quotes it takes none.
  if (!word.empty() && word.find_first_of(" \t&()^|<>\"") == std::string_view::npos) {
    return std::string(word);
  }
  return "\"" + std::string(word) + "\"";
}

std::string asAdministrator(platform::System os, Scope scope, const std::string& command) {
  return scope == Scope::system && os != platform::System::windows ? "sudo " + command : command;
}

std::string registerCommand(const AdviceContext& context, Scope scope) {
  std::string program = scope == Scope::system ? context.administratorsProgram : context.program;
  if (program.empty()) program = "velmor-register.exe";
  return asAdministrator(context.os, scope, program);
}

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
                   Scope scope, const std::vector<std::string>& allowed) {
  bool chromium = browser.family == Family::chromium;
  bool windows = onWindows(context);
  std::string command = registerCommand(context, scope) +
                        (scope == Scope::system ? " write --system" : " write") + " --browser " +
                        browser.name;
  std::vector<std::string> all = allowedWithBuilds(context, browser, allowed);
  for (const std::string& entry : all) {
    // "chrome-extension://<id>/": the id alone is shorter to type.
    command += chromium ? " --extension-id " + entry.substr(19, entry.size() - 20)
                        : " --firefox-extension " + commandWord(context.os, entry);
  }
  if (scope == Scope::user && chromium && !context.userDataDir.empty()) {
    command += " --user-data-dir " + commandWord(context.os, context.userDataDir);
  }
  std::vector<std::string> unknown;
  if (all.empty()) {
    unknown.push_back(chromium ? "--extension-id and the id of each extension to allow"
                               : "--firefox-extension and the id of each add-on to allow");
  }
  if (context.ownBridge.empty()) {
    unknown.push_back(windows ? "--bridge and the full path of a velmor-bridge.exe (none is "
                                "beside velmor-register.exe)"
                              : "--bridge and the full path of a velmor-bridge (none is beside "
                                "velmor-register)");
  }
  if (!unknown.empty()) {
    std::string why = all.empty() ? " (this build of Velmor names no extension)" : "";
    std::string run = "run " + command + " with " + joined(unknown, ", and ") + why;
    if (needsAdministratorsPrompt(context, scope)) run = "from an administrator's prompt, " + run;
    return {words + run, "", false};
  }
  words = promptFor(context, scope, std::move(words));
  bool runnable = !context.program.empty();
  // Under --root the system's folders looked at are a copy's, which this command does not write.
  if (scope == Scope::system && !context.systemRoot.empty()) runnable = false;
  if (scope == Scope::user && context.foldersProblem) {
    words = "first " + context.foldersProblem->remedy + ", then " + words;
    runnable = false;
  }
  return {words, command, runnable};
}

Advice faultAdvice(const AdviceContext& context, const ManifestProblem& problem,
                   const ManifestCheck& check, const Browser& browser, const ManifestAt& manifest) {
  Scope scope = manifest.scope;
  bool posix = !onWindows(context);
  // Writing the manifest again would refuse the same bridge: the file itself needs the fix.
  if (posix && problem.fault == ManifestFault::badBridge &&
      problem.detail == " is not executable") {
    // A system manifest under --root names the bridge as the installed system will have it.
    std::string bridge =
        scope == Scope::system ? underRoot(context.systemRoot, check.bridge) : check.bridge;
    return {"make it executable, or install velmor-bridge again: ",
            asAdministrator(context.os, scope, "chmod +x " + commandWord(context.os, bridge))};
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
  if (problem.fault == ManifestFault::notAFile) {
    return after(context, scope, "remove it (it is in the manifest's place), then register: ",
                 removal(context, manifest, true), writeAdvice(context, "", browser, scope, {}));
  }
  if (posix && problem.fault == ManifestFault::unreadable) {
    return {
        "make it readable: ",
        asAdministrator(context.os, scope, "chmod a+r " + commandWord(context.os, manifest.path))};
  }
  return after(context, scope,
               "velmor-register did not write it and will not replace it: correct it by hand, "
               "or remove it and register: ",
               removal(context, manifest, false),
               writeAdvice(context, "", browser, scope, check.allowed));
}

Advice foreignManifestAdvice(const AdviceContext& context, const ManifestCheck& check,
                             const Browser& browser, const ManifestAt& manifest) {
  return after(context, manifest.scope,
               "velmor-register did not write it: add them to its \"" +
                   std::string(allowedListKey(browser.family)) +
                   "\" list by hand, or remove it and register: ",
               removal(context, manifest, false),
               writeAdvice(context, "", browser, manifest.scope, check.allowed));
}
