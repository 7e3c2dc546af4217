#include "register/manifests/bridge_path.h"

#include "register/system/paths.h"

namespace velmor::registration {

bool isAppTranslocationPath(platform::System system, std::string_view path) {
  if (system != platform::System::macOs) return false;
  if (!path.starts_with("/private/var/folders/") && !path.starts_with("/var/folders/"))
    return false;
  return path.find("/AppTranslocation/") != std::string_view::npos;
}

Result<> checkBridgePath(platform::System system, const std::string& path, Disk& disk) {
  bool absolute =
      system == platform::System::windows ? isAbsoluteWindowsPath(path) : path.starts_with('/');
  if (!absolute) return Problem::of(Condition::refused, "is not an absolute path");
  // A manifest naming it would stop working once the copy is gone, with nothing to say why.
  if (isAppTranslocationPath(system, path)) {
    return Problem::of(Condition::refused,
                       "is inside an App Translocation folder, a temporary copy from which macOS "
                       "runs an app that has not been moved since it was downloaded: move Velmor "
                       "to the Applications folder, then register the bridge from there");
  }
  return disk.checkProgram(path);
}

}  // namespace velmor::registration
