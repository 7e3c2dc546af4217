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

// What a command takes away before it runs write: a manifest path (or a sandbox's bridge copy) or
// a key, counted as gone.
struct WriteCleared {
  std::string path = {};
  std::optional<RegistryKey> key = {};
};

// Whether write may put its manifest at `target`'s path, or would refuse to: the problem names
// what is in its way there ("PATH was not written by velmor-register", "PATH is a named pipe, not
// a file"). Nothing is in its way that `cleared` takes away first.
Result<> checkManifestPlace(const RegistrationTarget& target, const ManifestReader& reader,
                            const WriteCleared& cleared = {});

// The same for `target`'s key, where the manifests have keys: "KEY names PATH, a manifest
// velmor-register did not write".
Result<> checkKeyPlace(const RegistrationTarget& target, Registry& registry,
                       const ManifestReader& reader, const WriteCleared& cleared = {});

// What is at a path of a sandbox's set-up where a link is never followed: a link there is
// velmor-register's to refuse, for it cannot tell where it leads, nor may the browser's sandbox.
// The words after the path when it is no file (a link, a folder), or none.
std::optional<std::string> notAFileThere(const std::string& path, Disk& disk);

// Whether every folder from the sandbox's own folder down to the one that holds `path` is a
// folder, or not there yet: never a link, which would lead out of what the sandbox sees. The
// problem names the first that is not: "PATH is not a folder (a symbolic link, say)".
Result<> checkSandboxFolders(const SandboxTarget& target, const std::string& path, Disk& disk);

// Whether write may set up the sandbox of `target`: the sandbox's folder and each folder of it on
// the way to a manifest or the bridge copy a folder, never a link; each manifest's place free as
// checkManifestPlace says, and no link; the bridge copy's place a file or nothing. The problem, in
// the words of write's refusal, names the first thing in its way. Nothing is in its way that
// `cleared` takes away first.
Result<> checkSandboxPlace(const SandboxTarget& target, const ManifestReader& reader,
                           const WriteCleared& cleared = {});

// Whether write for `browser` alone, in `request`'s system, scope and folders, would find each of
// its places free, its sandbox's included: the problem, in the words of write's refusal, is the
// first thing in its way, another program's manifest or key, or something that is no manifest.
Result<> checkWriteWay(const RegisterRequest& request, const Browser& browser,
                       const SystemStores& stores, const WriteCleared& cleared = {});

}  // namespace velmor::registration
