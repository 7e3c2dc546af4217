#include "register/registrations/occupants.h"

#include <vector>

#include "register/browsers/registry_places.h"
#include "register/system/paths.h"

namespace velmor::registration {

ManifestReader readerFor(const RegisterRequest& request, Disk& disk) {
  return {request.os, disk, request.scope == Scope::system ? request.folders.root : std::string()};
}

Occupant fileOccupant(const std::string& path, Family family, const ManifestReader& reader) {
  if (path.empty()) return {Occupant::none};
  Result<ManifestCheck> check = checkManifestFile(path, family, reader);
  if (!check) return {Occupant::blocking, "cannot be looked at (" + check.words() + ")"};
  if (!check->found) return {Occupant::none};
  if (check->writtenByRegister) return {Occupant::own};
  for (const ManifestProblem& problem : check->problems) {
    if (problem.fault == ManifestFault::notAFile || problem.fault == ManifestFault::unreadable ||
        problem.fault == ManifestFault::tooLarge) {
      return {Occupant::blocking, problemText(problem, *check, family)};
    }
  }
  return {Occupant::foreign};
}

Occupant keyOccupant(Registry& registry, const RegistryKey& key, Family family,
                     const ManifestReader& reader) {
  Result<std::string> manifest = registry.readDefault(key);
  if (manifest.is(Condition::absent)) return {Occupant::none};
  if (manifest.is(Condition::wrongKind)) {
    return {Occupant::blocking, "holds no manifest path (its default value is not text)"};
  }
  if (!manifest) return {Occupant::blocking, "cannot be read (" + manifest.words() + ")"};
  // A key of this host's name that no browser can use (its manifest has gone, moved by an update
  // say, or is named by a relative path, which browsers refuse) is velmor-register's to replace.
  if (!isAbsoluteWindowsPath(*manifest)) return {Occupant::own};
  Result<ManifestCheck> check = checkManifestFile(*manifest, family, reader);
  if (!check || !check->found || check->writtenByRegister) return {Occupant::own};
  return {Occupant::foreign, "names " + *manifest + ", a manifest velmor-register did not write"};
}

Result<> checkManifestPlace(const RegistrationTarget& target, const ManifestReader& reader,
                            const WriteCleared& cleared) {
  if (target.manifest == cleared.path) return {};
  Occupant file = fileOccupant(target.manifest, target.family, reader);
  if (file.kind == Occupant::foreign) {
    return Problem::of(Condition::refused, target.manifest + " was not written by velmor-register");
  }
  if (file.kind == Occupant::blocking) {
    return Problem::of(Condition::refused, target.manifest + " " + file.why);
  }
  return {};
}

Result<> checkKeyPlace(const RegistrationTarget& target, Registry& registry,
                       const ManifestReader& reader, const WriteCleared& cleared) {
  if (!target.key || target.key == cleared.key) return {};
  Occupant key = keyOccupant(registry, *target.key, target.family, reader);
  if (key.kind == Occupant::foreign || key.kind == Occupant::blocking) {
    return Problem::of(Condition::refused, registryKeyText(*target.key) + " " + key.why);
  }
  return {};
}

std::optional<std::string> notAFileThere(const std::string& path, Disk& disk) {
  Result<platform::FileKind> kind = disk.kindAt(path);
  if (!kind) return "cannot be looked at (" + kind.words() + ")";
  if (*kind == platform::FileKind::folder) return std::string("is a folder, not a file");
  if (*kind == platform::FileKind::other) {
    return std::string("is a symbolic link or a special file, not a file");
  }
  return std::nullopt;
}

Result<> checkSandboxFolders(const SandboxTarget& target, const std::string& path, Disk& disk) {
  // The sandbox's paths are POSIX ones, on the one system that has sandboxes.
  std::vector<std::string> steps;
  for (std::string step = path.substr(0, path.find_last_of('/'));
       step.size() >= target.folder.size(); step = step.substr(0, step.find_last_of('/'))) {
    steps.push_back(step);
  }
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    Result<platform::FileKind> kind = disk.kindAt(*step);
    if (!kind) return Problem::of(Condition::refused, kind.words());
    if (*kind == platform::FileKind::none) break;
    if (*kind != platform::FileKind::folder) {
      return Problem::of(Condition::refused, *step + " is not a folder (a symbolic link, say)");
    }
  }
  return {};
}

Result<> checkSandboxPlace(const SandboxTarget& target, const ManifestReader& reader,
                           const WriteCleared& cleared) {
  const std::string through = ", which velmor-register does not write through";
  for (const std::string& manifest : target.manifests) {
    if (Result<> folders = checkSandboxFolders(target, manifest, reader.disk); !folders) {
      return Problem::of(Condition::refused, folders.words() + through);
    }
    if (manifest == cleared.path) continue;
    RegistrationTarget place{manifest, std::nullopt, target.browser->family, {target.browser}, {}};
    if (Result<> free = checkManifestPlace(place, reader); !free) return free;
    if (std::optional<std::string> odd = notAFileThere(manifest, reader.disk)) {
      return Problem::of(Condition::refused, manifest + " " + *odd);
    }
  }
  if (Result<> folders = checkSandboxFolders(target, target.bridge, reader.disk); !folders) {
    return Problem::of(Condition::refused, folders.words() + through);
  }
  if (target.bridge == cleared.path) return {};
  if (std::optional<std::string> odd = notAFileThere(target.bridge, reader.disk)) {
    return Problem::of(
        Condition::refused,
        target.bridge + " " + *odd + ", where velmor-register puts its copy of the bridge");
  }
  return {};
}

Result<> checkWriteWay(const RegisterRequest& request, const Browser& browser,
                       const SystemStores& stores, const WriteCleared& cleared) {
  ManifestReader reader = readerFor(request, stores.disk);
  for (const RegistrationTarget& target :
       registrationTargets({&browser}, request.os, request.scope, request.folders)) {
    if (Result<> free = checkManifestPlace(target, reader, cleared); !free) return free;
    if (Result<> free = checkKeyPlace(target, stores.registry, reader, cleared); !free) return free;
  }
  for (const SandboxTarget& target : sandboxTargets(request, {&browser}, stores.disk, true)) {
    if (target.manifests.empty()) continue;
    if (Result<> free = checkSandboxPlace(target, reader, cleared); !free) return free;
  }
  return {};
}

}  // namespace velmor::registration
