#include "register/doctor/registry/browser_findings.h"

#include <algorithm>
#include <set>

#include "platform/platform.h"
#include "register/browsers/registry_places.h"
#include "register/doctor/manifest_findings.h"
#include "register/manifests/manifest_check.h"
#include "register/system/paths.h"

namespace velmor::registration {

namespace {

std::string regDelete(const RegistryKey& key) {
  std::string command = "reg delete ";
  command += regCommandKey(key);
  command += " /f";
  return command;
}

// The key's place with HKCU\Software\Wow6432Node in front: a key that a 32-bit tool may have
// meant for the 32-bit view, and that no browser reads.
RegistryKey strayKeyOf(const RegistryKey& key) {
  return {RegistryHive::currentUser, RegistryView::shared,
          "Software\\Wow6432Node\\" + key.path.substr(std::string_view("Software\\").size())};
}

// How a write of velmor-register puts a registration where the browser reads it, in place of the
// key it takes now or before it: for which browser and scope, and whether that key must be
// removed first because the write would leave it read before its own.
struct Rewrite {
  const Browser* writer;
  Scope scope;
  bool removeFirst;
};

// The rewrite for `browser`, which takes `taken` first of `order`, in `scope`.
Rewrite rewriteOf(const Browser& browser, const RegistryPlace& taken,
                  const std::vector<RegistryPlace>& order, Scope scope) {
  // The browser's own key (or one written with it), or another's that it reads (Brave reads
  // Chromium's): writing for the browser that owns the key taken replaces it where it is.
  const Browser* alsoAs = findBrowser(browser.onWindows.alsoWrites);
  if (registryTarget(browser, scope) == taken.key ||
      (alsoAs != nullptr && registryTarget(*alsoAs, scope) == taken.key)) {
    return {&browser, scope, false};
  }
  for (const Browser* other : browsersOn(platform::System::windows)) {
    if (registryTarget(*other, scope) == taken.key) return {other, scope, false};
  }
  // Otherwise the key written must come before the one taken.
  auto at = [&](const RegistryKey& key) {
    return std::find_if(order.begin(), order.end(),
                        [&](const RegistryPlace& place) { return place.key == key; });
  };
  return {&browser, scope, !(at(registryTarget(browser, scope)) < at(taken.key))};
}

// The key taken out of the way before a write, by the same command.
Removal keyRemoval(const RegistryKey& key) {
  return {regDelete(key), "remove the key " + registryKeyText(key), {{}, key}};
}

// `words`, then the command that registers the bridge where `browser` reads it first, in place of
// the key it takes, or before it.
Advice rewriteAdvice(const RegistryLook& look, std::string words, const Browser& browser,
                     const RegistryPlace& taken, const std::vector<RegistryPlace>& order,
                     Scope scope, const std::vector<std::string>& allowed) {
  Rewrite rewrite = rewriteOf(browser, taken, order, scope);
  Removal removal = keyRemoval(taken.key);
  return writeAdvice(look.advice, std::move(words), *rewrite.writer, rewrite.scope, allowed,
                     rewrite.removeFirst ? &removal : nullptr);
}

// Reports the manifest named by the key the browser takes; true when nothing in it stops the
// browser or the build's extensions. `scope` is where a write registers the bridge in place of a
// key that no browser can use: the user's, unless a policy keeps the browser to the system's.
bool reportManifest(const RegistryPlace& place, const std::vector<RegistryPlace>& order,
                    Scope scope, const std::string& path, const Browser& browser,
                    const RegistryLook& look, Findings& out) {
  std::string keyText = registryKeyText(place.key);
  Result<ManifestCheck> looked =
      checkManifestFile(path, browser.family, {platform::System::windows, look.disk});
  if (!looked || !looked->found) {
    out.problem(
        keyText + " names " + path +
            ", which does not exist (moved or removed, by an update or by hand)",
        rewriteAdvice(look, "register the bridge again: ", browser, place, order, scope, {}));
    return false;
  }
  const ManifestCheck& check = *looked;
  // A manifest that is there is written again, or replaced, where its key is.
  scope = scope == Scope::system ? Scope::system : place.scope;
  Rewrite rewrite = rewriteOf(browser, place, order, scope);
  ManifestAt at{path, rewrite.scope, place.key};
  for (const ManifestProblem& problem : check.problems) {
    // A key that the write leaves read first goes before it, even one naming velmor-register's.
    Advice fix =
        check.writtenByRegister && rewrite.removeFirst
            ? rewriteAdvice(look, "write it again: ", browser, place, order, scope, check.allowed)
            : faultAdvice(look.advice, problem, check, *rewrite.writer, at);
    out.problem(path + " " + problemText(problem, check, browser.family), fix);
  }
  if (!check.problems.empty()) return false;

  return reportSoundManifest(
      {"manifest: ", path, check, browser.family, look.input.ownBridge, "velmor-bridge.exe",
       sameWindowsPath(check.bridge, look.input.ownBridge),
       browser.family == Family::chromium ? look.input.buildOrigins : look.input.buildAddonIds},
      [&](std::string words) {
        return rewriteAdvice(look, std::move(words), browser, place, order, scope, check.allowed);
      },
      foreignManifestAdvice(look.advice, check, *rewrite.writer, at), out);
}

}  // namespace

bool examineBrowser(const Browser& browser, const RegistryLook& look, Findings& out) {
  std::string program;
  for (const std::string& path : windowsProgramPaths(browser, look.input.folders)) {
    if (look.disk.exists(path)) {
      program = path;
      break;
    }
  }
  if (!program.empty()) {
    out.ok("installed: " + program);
  } else {
    out.note("not installed");
  }

  // Every key it reads, in its order; it takes the first one there, whatever it holds. A policy,
  // the machine's before the user's, may keep it to HKEY_LOCAL_MACHINE's: then only a write for
  // every user can register the bridge.
  std::vector<RegistryPlace> order = registrySearchOrder(browser);
  std::optional<RegistryKey> userHostsOff;
  if (!browser.onWindows.policyKey.empty()) {
    for (RegistryKey policy : {RegistryKey{RegistryHive::localMachine, RegistryView::bits64,
                                           browser.onWindows.policyKey},
                               RegistryKey{RegistryHive::currentUser, RegistryView::shared,
                                           browser.onWindows.policyKey}}) {
      std::optional<unsigned long> allowed =
          look.registry.readNumber(policy, "NativeMessagingUserLevelHosts");
      if (!allowed) continue;
      if (*allowed == 0) userHostsOff = policy;
      break;
    }
  }
  Scope writeScope = userHostsOff ? Scope::system : Scope::user;
  if (userHostsOff) {
    out.note("the policy NativeMessagingUserLevelHosts = 0 in " + registryKeyText(*userHostsOff) +
             " keeps " + browser.displayName + " from reading the keys of one user (HKCU)");
    std::erase_if(order, [](const RegistryPlace& place) { return place.scope == Scope::user; });
  }
  struct Found {
    RegistryPlace place;
    Result<std::string> manifest;
  };
  std::vector<Found> found;
  for (const RegistryPlace& place : order) {
    Result<std::string> manifest = look.registry.readDefault(place.key);
    if (!manifest.is(Condition::absent)) found.push_back({place, std::move(manifest)});
  }
  // A key where no browser looks, left by a tool that wrote through the wrong view.
  std::set<std::string> strays;
  for (const RegistryPlace& place : order) {
    if (place.key.hive != RegistryHive::currentUser) continue;
    RegistryKey stray = strayKeyOf(place.key);
    if (strays.insert(stray.path).second &&
        !look.registry.readDefault(stray).is(Condition::absent)) {
      out.note(registryKeyText(stray) +
                   " is read by no browser: HKCU\\Software is the same for "
                   "32-bit and 64-bit programs",
               {"remove it: ", regDelete(stray)});
    }
  }
  if (found.empty()) {
    if (!program.empty() && userHostsOff) {
      out.problem("no key: " + browser.displayName + " looks only under HKLM, for " +
                      registryKeyText(order.front().key) + " and the like",
                  writeAdvice(look.advice, "register the bridge for all users: ", browser,
                              Scope::system, {}));
    } else if (!program.empty()) {
      out.problem("no key: " + browser.displayName + " looks for " +
                      registryKeyText(order.front().key) + ", then under HKLM",
                  writeAdvice(look.advice, "register the bridge: ", browser, Scope::user, {}));
    }
    return false;
  }

  const Found& taken = found.front();
  std::string keyText = registryKeyText(taken.place.key);
  for (size_t index = 1; index < found.size(); ++index) {
    out.note(registryKeyText(found[index].place.key) + " is not read: " + browser.displayName +
             " reads " + keyText + " first");
  }
  bool sound = false;
  if (taken.manifest.is(Condition::wrongKind)) {
    // write leaves a key that holds no path alone: it goes first, by the same command.
    Removal removal = keyRemoval(taken.place.key);
    out.problem(keyText + " holds no manifest path: its default value is not text",
                writeAdvice(look.advice, "remove it and register the bridge again: ", browser,
                            writeScope, {}, &removal));
  } else if (!taken.manifest) {
    out.problem("cannot read " + keyText + " (" + taken.manifest.words() + "), nor can " +
                    browser.displayName,
                {"give this user read access to it in regedit, or remove it: ",
                 regDelete(taken.place.key)});
  } else {
    const std::string& path = *taken.manifest;
    out.ok("key read first: " + keyText);
    if (!isAbsoluteWindowsPath(path)) {
      out.problem(keyText + " names the manifest " + path + " by a relative path; " +
                      browser.displayName + " needs a full path",
                  rewriteAdvice(look, "register the bridge again: ", browser, taken.place, order,
                                writeScope, {}));
    } else {
      sound = reportManifest(taken.place, order, writeScope, path, browser, look, out);
    }
  }
  return sound && !program.empty();
}

}  // namespace velmor::registration
