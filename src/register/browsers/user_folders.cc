#include "register/browsers/user_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace velmor::registration {

namespace {

// Whether `path`, named `what`, is a folder that exists: the problem says what it is instead.
Result<> checkFolder(const std::string& what, std::string_view path) {
  struct stat info {};
  std::string named = what + " " + std::string(path);
  if (stat(std::string(path).c_str(), &info) != 0) {
    if (errno == ENOENT) return Problem::of(Condition::absent, named + " does not exist");
    return Problem{named + " cannot be looked at (" + std::strerror(errno) + ")",
                   std::error_code(errno, std::generic_category())};
  }
  if (!S_ISDIR(info.st_mode)) return Problem::of(Condition::wrongKind, named + " is not a folder");
  return {};
}

}  // namespace

UserFolders userFoldersOf(platform::System system, std::string_view home,
                          std::string_view xdgConfigHome, std::string_view chromeConfigHome) {
  UserFolders folders;
  folders.home = home;
  if (xdgConfigHome.starts_with('/')) {
    folders.xdgConfig = xdgConfigHome;
  } else if (!home.empty()) {
    folders.xdgConfig = platform::appendPathComponent(home, ".config");
  }
  folders.config = system == platform::System::linuxOs && !chromeConfigHome.empty()
                       ? std::string(chromeConfigHome)
                       : folders.xdgConfig;
  return folders;
}

std::optional<FolderProblem> homeFolderProblem(std::string_view home) {
  const std::string remedy = "set HOME to your home folder";
  if (home.empty()) {
    return FolderProblem{
        "no home folder is known: HOME is unset or empty, and the password "
        "database has no entry for this user",
        remedy};
  }
  if (!home.starts_with('/')) {
    return FolderProblem{"the home folder, HOME=" + std::string(home) + ", is not an absolute path",
                         remedy + ", an absolute path"};
  }
  if (Result<> folder = checkFolder("the home folder", home); !folder) {
    return FolderProblem{folder.words(), remedy};
  }
  return std::nullopt;
}

std::optional<FolderProblem> userFoldersProblem(const UserFolders& folders) {
  if (std::optional<FolderProblem> problem = homeFolderProblem(folders.home)) return problem;
  // Relative, it would be taken from whichever folder the browser was started in.
  if (!folders.config.empty() && !folders.config.starts_with('/')) {
    return FolderProblem{"CHROME_CONFIG_HOME=" + folders.config + " is not an absolute path",
                         "set CHROME_CONFIG_HOME to an absolute path, or unset it"};
  }
  if (!folders.userDataDir.empty()) {
    struct stat info {};
    if (stat(folders.userDataDir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      return FolderProblem{"the user data folder " + folders.userDataDir + " is not a folder",
                           "name the folder the browser is started with (--user-data-dir)"};
    }
  }
  return std::nullopt;
}

FolderProblem otherUsersHome(const Problem& owned) {
  return {owned.words,
          "run velmor-register as the user whose home it is, or with --system for every user"};
}

}  // namespace velmor::registration
