#include "register/registrations/occupants.h"

#include "register/browsers/registry_places.h"
#include "register/system/paths.h"

namespace velmor::registration {

ManifestReader readerFor(const RegisterRequest& request, Disk& disk) {
  return {request.os, disk, request.scope == Scope::system ? request.folders.root : std::string()};
}

Occupant fileOccupant(const std::string& path, Family family, const ManifestReader& reader) {
  if (path.empty()) return {Occupant::none};
  ManifestCheck check = checkManifestFile(path, family, reader);
  if (!check.found) {
    if (check.lookupError.empty()) return {Occupant::none};
    return {Occupant::blocking, "cannot be looked at (" + check.lookupError + ")"};
  }
  if (check.writtenByRegister) return {Occupant::own};
  for (const ManifestProblem& problem : check.problems) {
    if (problem.fault == ManifestFault::notAFile || problem.fault == ManifestFault::unreadable ||
        problem.fault == ManifestFault::tooLarge) {
      return {Occupant::blocking, problemText(problem, check, family)};
    }
  }
  return {Occupant::foreign};
}

Occupant keyOccupant(Registry& registry, const RegistryKey& key, Family family,
                     const ManifestReader& reader) {
  RegistryValue value = registry.readDefault(key);
  switch (value.state) {
    case RegistryValue::State::absent:
      return {Occupant::none};
    case RegistryValue::State::failed:
      return {Occupant::blocking, "cannot be read (" + value.error + ")"};
    case RegistryValue::State::notText:
      return {Occupant::blocking, "holds no manifest path (its default value is not text)"};
    case RegistryValue::State::found:
      break;
  }
  // A key of this host's name that no browser can use (its manifest has gone, moved by an update
  // say, or is named by a relative path, which browsers refuse) is velmor-register's to replace.
  if (!isAbsoluteWindowsPath(value.text)) return {Occupant::own};
  ManifestCheck check = checkManifestFile(value.text, family, reader);
  if (!check.found || check.writtenByRegister) return {Occupant::own};
  return {Occupant::foreign, "names " + value.text + ", a manifest velmor-register did not write"};
}

std::optional<Obstacle> targetObstacle(const RegistrationTarget& target,
                                       const ManifestReader& reader, const SystemStores& stores,
                                       const WriteCleared& cleared) {
  if (target.manifest != cleared.manifest) {
    Occupant file = fileOccupant(target.manifest, target.family, reader);
    if (file.kind == Occupant::foreign) {
      return Obstacle{target.manifest + " was not written by velmor-register"};
    }
    if (file.kind == Occupant::blocking) return Obstacle{target.manifest + " " + file.why};
  }
  if (target.key && target.key != cleared.key) {
    Occupant key = keyOccupant(stores.registry, *target.key, target.family, reader);
    if (key.kind == Occupant::foreign || key.kind == Occupant::blocking) {
      return Obstacle{registryKeyText(*target.key) + " " + key.why, true};
    }
  }
  return std::nullopt;
}

std::optional<std::string> writeObstacle(const RegisterRequest& request, const Browser& browser,
                                         const SystemStores& stores, const WriteCleared& cleared) {
  ManifestReader reader = readerFor(request, stores.disk);
  for (const RegistrationTarget& target :
       registrationTargets({&browser}, request.os, request.scope, request.folders)) {
    if (std::optional<Obstacle> obstacle = targetObstacle(target, reader, stores, cleared)) {
      return obstacle->text;
    }
  }
  return std::nullopt;
}

}  // namespace velmor::registration
