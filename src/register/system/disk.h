#pragma once

// The file work of velmor-register's commands and doctor, behind one small interface so that the
// same logic runs on every system: disk_posix.cc (over file_io.h) and disk_windows.cc hold the
// real ones, tests an in-memory one. Paths are UTF-8; every failure comes back as a problem with
// its reason.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"
#include "register/system/scope.h"

namespace velmor::registration {

// A manifest larger than this is not read: no host manifest comes near it.
inline constexpr size_t maxManifestBytes = 1 << 20;

// What a read finds in a manifest's place when that is a folder: one with nothing in it, which
// may be removed as it is, or any other.
inline constexpr std::string_view emptyFolderKind = "an empty folder";
inline constexpr std::string_view folderKind = "a folder";

// A file written whole and in place. Flushing its folder, which makes the rename survive a crash,
// comes after: `unflushed` says why that failed, when it did.
struct Written {
  std::optional<Problem> unflushed = {};
};

// Each problem's words are what follows a path in a message: the system's reason alone ("Permission
// denied"), or what is named there.
class Disk {
 public:
  virtual ~Disk() = default;
  // The text of the regular file at `path`, of at most maxManifestBytes; nothing waits on a pipe
  // or a device found there. Problems by code: Condition::absent, nothing at the path or a folder
  // on the way missing; Condition::hidden, the path cannot be looked at (a folder on the way that
  // may not be searched); Condition::wrongKind, no regular file, the words what is there instead
  // ("a named pipe", folderKind, emptyFolderKind); Condition::tooLarge; any other, the file cannot
  // be read.
  virtual Result<std::string> read(const std::string& path) = 0;
  // True when something (a file, a folder) is at `path`.
  virtual bool exists(const std::string& path) = 0;
  // Whether the absolute `path` is a program that a browser can start; the problem says what keeps
  // it from being one, e.g. "does not exist" or "is not executable".
  virtual Result<> checkProgram(const std::string& path) = 0;
  // Writes `text` as the file at `path` so that a reader sees the old file or the new one whole,
  // making the missing folders first: for Scope::system, folders that every user may read and
  // only administrators may change.
  virtual Result<Written> writeWhole(const std::string& path, std::string_view text,
                                     Scope scope) = 0;
  virtual Result<> remove(const std::string& path) = 0;
  // Whether this program may write the system's registrations: refused where only administrators
  // may and it does not run as one; ok too when the system itself will tell.
  virtual Result<> checkSystemWrite() { return {}; }
  // Whether this program may write the user's registrations in the home folder `home`: refused
  // where another user owns it (root run with a user's HOME, as `sudo -E` leaves it), for what it
  // made there would be this user's, which the home's own user could neither change nor serve.
  // The problem names the owner (otherUsersHome, in browsers/user_folders.h, says what to do). Ok
  // where the system has no such owners, or cannot tell.
  virtual Result<> checkOwnHome(const std::string& /*home*/) { return {}; }
  // Makes the folders from `top` down to `folder` (which lies in it) so that only administrators
  // can change them, refusing one there already that another user owns. Where the system's
  // folders are only the administrators' anyway, there is nothing to do.
  virtual Result<> makeAdminOnlyFolders(const std::string& /*top*/, const std::string& /*folder*/) {
    return {};
  }
  // Removes `folder`, then each folder above it up to and including `last`, while each is empty.
  // Ok when it stops at a folder that is not empty or not there; the problem when one that may be
  // empty cannot be removed (a read-only disk, a folder above that this user may not change).
  virtual Result<> removeEmptyFolders(const std::string& folder, const std::string& last) = 0;

  // What a Flatpak sandbox's set-up needs, on the systems that have such sandboxes (Linux); where
  // there are none the problem is Condition::unsupported.
  // What is at `path`, looked at without following a link there (a link is FileKind::other).
  virtual Result<platform::FileKind> kindAt(const std::string& /*path*/) { return unsupported(); }
  // Makes `folder` and the missing folders above it, `folder` itself for this user alone (0700);
  // one there already that others may write to is made so, and one of another user's refused.
  virtual Result<> makePrivateFolder(const std::string& /*folder*/) { return unsupported(); }
  // Writes a copy of the program at `source` (a regular file, links to it followed) as the file at
  // `path` in an existing folder, whole as writeWhole writes and executable (0755): a reader sees
  // the old program or the new one, never a part.
  virtual Result<Written> writeProgramCopy(const std::string& /*source*/,
                                           const std::string& /*path*/) {
    return unsupported();
  }
  // Whether the files at `one` and `other` hold the same bytes; the problem when one cannot be
  // read.
  virtual Result<bool> sameContents(const std::string& /*one*/, const std::string& /*other*/) {
    return unsupported();
  }

 private:
  static Problem unsupported() {
    return Problem::of(Condition::unsupported, "there are no Flatpak sandboxes on this system");
  }
};

// The disk of the system this program runs on.
std::unique_ptr<Disk> systemDisk();

}  // namespace velmor::registration
