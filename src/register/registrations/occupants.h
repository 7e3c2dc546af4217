#pragma once

// What stands at the places a command acts on, as write and remove see it before they change
// anything: velmor-register's own manifest or key, another program's, something in the way, or
// nothing; and so what would keep write from writing there.

#include <optional>
#include <string>

#include "register/manifests/manifest_check.h"
#include "register/registrations/request.h"
#include "register/registrations/targets.h"
#include "register/system/stores.h"

namespace velmor::registration {

// How the commands read a manifest: under a root, the system's manifests name the bridge as
// installed there.
ManifestReader readerFor(const RegisterRequest& request, Disk& disk);

// What stands at a target's manifest path or key, as write and remove see it before they change
// anything.
struct Occupant {
  enum Kind {
    none,
    // velmor-register's to replace or remove: a manifest it wrote (or an empty one, which is what
    // its interrupted write leaves), or a key naming such a manifest or none a browser could use.
    own,
    // Another program's manifest, or a key naming one (`why`).
    foreign,
    // Something that cannot be read or is no manifest: `why`, after the path or key.
    blocking,
  } kind;
  std::string why = {};
};

// What is at the manifest path `path` (nothing for an empty one), read as a browser of `family`
// reads it.
Occupant fileOccupant(const std::string& path, Family family, const ManifestReader& reader);

// What the key `key` holds: nothing, a path to velmor-register's manifest or to none a browser
// could use (its own), to another program's manifest, or something that is no such path.
Occupant keyOccupant(Registry& registry, const RegistryKey& key, Family family,
                     const ManifestReader& reader);

// What a command takes away before it runs write: a manifest path or a key, counted as gone.
struct WriteCleared {
  std::string manifest = {};
  std::optional<RegistryKey> key = {};
};

// What stands in the way of write at `target`: its words ("PATH was not written by
// velmor-register"), and whether it is the key.
struct Obstacle {
  std::string text;
  bool isKey = false;
};

// What stands in the way of write at `target`; none when nothing does but what `cleared` takes
// away first.
std::optional<Obstacle> targetObstacle(const RegistrationTarget& target,
                                       const ManifestReader& reader, const SystemStores& stores,
                                       const WriteCleared& cleared);

// Why write for `browser` alone, in `request`'s system, scope and folders, would refuse to write:
// another program's manifest or key, or something that is no manifest, where it writes, in the
// words of its refusal; none when nothing stands in its way but what `cleared` takes away.
std::optional<std::string> writeObstacle(const RegisterRequest& request, const Browser& browser,
                                         const SystemStores& stores,
                                         const WriteCleared& cleared = {});

}  // namespace velmor::registration
