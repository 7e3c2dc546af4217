#pragma once

// The folders that hold the system's manifests on Windows: the access list they are given, and
// which owners of a folder there already are trusted. Plain functions with no call into Windows,
// so that a test on any system covers them; disk_windows.cc applies them.

#include <string>
#include <string_view>

namespace velmor::registration {

// The security descriptor (in the system's descriptor language) of the folders that hold the
// system's manifests: a protected access list, which takes nothing from the folder above, giving
// SYSTEM and the administrators full control and the users read access, to the folder and
// everything made in it. ProgramData's own list lets every user make folders there and own them.
std::string adminOnlyFolderSecurityDescriptor();

// What write --system does with a folder on the way to the system's manifests that is there
// already, by who owns it.
enum class FolderOwnerAction {
  // SYSTEM, the administrators or TrustedInstaller: only they can change it; it is given the
  // administrators' access list.
  keep,
  // The account running velmor-register: an account that also runs unelevated, which as the
  // owner could give itself write access again later. The administrators are made its owner,
  // then it is given their access list.
  takeOwnership,
  // Any other account, or an owner that cannot be told: whoever made it may have put anything in
  // it, or may still hold it open. It is left as it is, and nothing is written.
  refuse,
};

// What to do with a folder owned by `ownerSid` when the administrator writing runs as `ownSid`
// (security identifiers as text, "S-1-5-18"; empty when unknown).
FolderOwnerAction systemFolderOwnerAction(std::string_view ownerSid, std::string_view ownSid);

}  // namespace velmor::registration
