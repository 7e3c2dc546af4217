#include "register/system/admin_folders.h"

#include <algorithm>
#include <iterator>

namespace velmor::registration {

std::string adminOnlyFolderSecurityDescriptor() {
  // D:P a protected list; OICI: inherited by the files and folders made inside; FA all access;
  // FRFX read and run. SY SYSTEM, BA the administrators, BU the users.
  return "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
}

FolderOwnerAction systemFolderOwnerAction(std::string_view ownerSid, std::string_view ownSid) {
  constexpr std::string_view trusted[] = {
      "S-1-5-18",                                                        // SYSTEM
      "S-1-5-32-544",                                                    // BUILTIN\Administrators
      "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
  };
  if (ownerSid.empty()) return FolderOwnerAction::refuse;
  if (std::find(std::begin(trusted), std::end(trusted), ownerSid) != std::end(trusted)) {
    return FolderOwnerAction::keep;
  }
  return ownerSid == ownSid ? FolderOwnerAction::takeOwnership : FolderOwnerAction::refuse;
}

}  // namespace velmor::registration
