// The file work of velmor-register on Windows behind Disk: what is at a manifest's path, reading
// it, writing one whole or not at all, removing it and the folders left empty, and making the
// folders of the system's manifests so that only administrators can change them. Paths are UTF-8;
// every failure comes back with its reason.

#include <windows.h>

// After <windows.h>, which they need.
#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <vector>

#include "platform/text_windows.h"
#include "register/system/admin_folders.h"
#include "register/system/disk.h"
#include "register/system/paths.h"

namespace velmor::registration {

namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now; false when closing failed (a write may not have reached the file).
  bool close() {
    bool closed = true;
    if (valid()) closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// `what` failed for the system's `error`: "what: <its words>".
Problem failed(const std::string& what, DWORD error) {
  return Problem::because(what, platform::windowsError(error));
}

Problem lastProblem() {
  return platform::windowsProblem(GetLastError());
}

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Makes `folder` and the missing folders above it.
Result<> makeFolders(const std::string& folder) {
  std::vector<std::string> missing;
  for (std::string step = folder; !step.empty(); step = parentOf(step)) {
    DWORD attributes = GetFileAttributesW(platform::widen(step).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Problem::of(Condition::wrongKind, step + " is not a folder");
      }
      break;
    }
    missing.push_back(step);
  }
  for (auto step = missing.rbegin(); step != missing.rend(); ++step) {
    if (!CreateDirectoryW(platform::widen(*step).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return failed("cannot make " + *step, GetLastError());
    }
  }
  return {};
}

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  std::string result = platform::narrow(text);
  LocalFree(text);
  return result;
}

// "DOMAIN\name (S-1-5-...)", or the SID alone when the system has no name for it.
std::string accountText(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameLength = 256;
  DWORD domainLength = 256;
  SID_NAME_USE use;
  std::string text = sidText(sid);
  if (!LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) {
    return text;
  }
  std::string account = platform::narrow(name);
  if (domainLength > 0) account = platform::narrow(domain) + "\\" + account;
  return account + " (" + text + ")";
}

std::string ownUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<BYTE> buffer(256);
  DWORD size = 0;
  std::string sid;
  if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                          &size)) {
    sid = sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  }
  CloseHandle(token);
  return sid;
}

// The admin-only descriptor, made once per write and freed with it.
class AdminOnlyDescriptor {
 public:
  AdminOnlyDescriptor() {
    ConvertStringSecurityDescriptorToSecurityDescriptorW(
        platform::widen(adminOnlyFolderSecurityDescriptor()).c_str(), SDDL_REVISION_1, &descriptor_,
        nullptr);
    DWORD size = sizeof(administrators_);
    administratorsKnown_ =
        CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators_, &size) != 0;
  }
  ~AdminOnlyDescriptor() { LocalFree(descriptor_); }
  AdminOnlyDescriptor(const AdminOnlyDescriptor&) = delete;
  AdminOnlyDescriptor& operator=(const AdminOnlyDescriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }
  // The administrators' group, which becomes the owner of a folder taken over.
  PSID administrators() const {
    return administratorsKnown_ ? const_cast<BYTE*>(administrators_) : nullptr;
  }
  PACL list() const {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (descriptor_ == nullptr ||
        !GetSecurityDescriptorDacl(descriptor_, &present, &acl, &defaulted) || !present) {
      return nullptr;
    }
    return acl;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  BYTE administrators_[SECURITY_MAX_SID_SIZE] = {};
  bool administratorsKnown_ = false;
};

// Makes `folder` with `descriptor`, or, when it is there, checks that it is a folder of its own,
// judges its owner (systemFolderOwnerAction), makes the administrators its owner when it is this
// account, and gives it the descriptor's access list.
Result<> makeAdminOnlyFolder(const std::string& folder, const AdminOnlyDescriptor& descriptor,
                             const std::string& ownSid) {
  std::wstring wide = platform::widen(folder);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
  if (CreateDirectoryW(wide.c_str(), &attributes)) return {};
  if (DWORD error = GetLastError(); error != ERROR_ALREADY_EXISTS) {
    return failed("cannot make " + folder, error);
  }
  // Opened as itself, not as what a link there leads to, and kept from being renamed or
  // removed while it is judged and changed: its owner and access list are set through this one
  // handle, so that what was judged is what is changed.
  FileHandle opened(CreateFileW(
      wide.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!opened.valid()) return failed("cannot open " + folder, GetLastError());
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(opened.get(), &information)) {
    return failed("cannot look at " + folder, GetLastError());
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Problem::of(Condition::wrongKind, folder + " is not a folder");
  }
  const std::string remedy =
      "; look at what it holds, remove it from an administrator's prompt, and write again";
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Problem::of(Condition::refused,
                       folder +
                           " is a link to another folder, which other users may be able to "
                           "change" +
                           remedy);
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR held = nullptr;
  DWORD read = GetSecurityInfo(opened.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                               nullptr, nullptr, nullptr, &held);
  if (read != ERROR_SUCCESS) return failed("cannot read who owns " + folder, read);
  std::string ownerSid = sidText(owner);
  std::string ownerName = accountText(owner);
  LocalFree(held);
  switch (systemFolderOwnerAction(ownerSid, ownSid)) {
    case FolderOwnerAction::refuse:
      return Problem::of(Condition::otherUser,
                         folder + " is owned by " + ownerName +
                             ", not by SYSTEM or the administrators: whoever made it could change "
                             "what every user's browser starts" +
                             remedy);
    case FolderOwnerAction::takeOwnership: {
      // Before the access list: as its owner, this account could otherwise give itself write
      // access again, from a prompt that is not elevated.
      DWORD given = SetSecurityInfo(opened.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                    descriptor.administrators(), nullptr, nullptr, nullptr);
      if (given != ERROR_SUCCESS) {
        Problem problem = failed(
            folder + " is owned by " + ownerName + ", and cannot be given to the administrators",
            given);
        problem.words += remedy;
        return problem;
      }
      break;
    }
    case FolderOwnerAction::keep:
      break;
  }
  DWORD set = SetSecurityInfo(opened.get(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, descriptor.list(), nullptr);
  if (set != ERROR_SUCCESS) return failed("cannot keep other users from changing " + folder, set);
  return {};
}

// Turns on this process's right to take ownership of files, which an administrator holds but
// which is off until asked for: with it, a folder can be opened to change its owner whatever its
// access list says. Quietly does nothing where the right is not held.
void enableTakeOwnership() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return;
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, L"SeTakeOwnershipPrivilege", &privileges.Privileges[0].Luid)) {
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
  CloseHandle(token);
}

// What is at `path`, as Disk::read tells it: only a file on disk is read, and at most `limit`
// bytes of it.
Result<std::string> readFile(const std::string& path, size_t limit) {
  const Problem tooLarge = Problem::of(Condition::tooLarge, "larger than a manifest may be");
  std::wstring wide = platform::widen(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (isMissing(error)) return Problem::of(Condition::absent, "not there");
    return platform::windowsProblem(error);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Problem::of(Condition::wrongKind, std::string(folderKind));
  }
  FileHandle file(CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastProblem();
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return Problem::of(Condition::wrongKind, "not a file on disk");
  }
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && static_cast<unsigned long long>(size.QuadPart) > limit) {
    return tooLarge;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr)) return lastProblem();
    if (got == 0) break;
    text.append(buffer, got);
    if (text.size() > limit) return tooLarge;
  }
  return text;
}

// True when `path` names a file (not a folder).
bool isFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(platform::widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Writes `text` as the file at `path`, replacing what is there, so that a reader sees the old
// file or the new one whole: a temporary file in the same folder is written, flushed to disk and
// moved into place; it is removed on every failure. The temporary file is made new, at a name
// with a random part (temporaryFileName), so that no file made there beforehand is written
// through. Makes the missing folders first.
Result<> writeFileWhole(const std::string& path, std::string_view text) {
  if (Result<> made = makeFolders(parentOf(path)); !made) return made;
  // From the system's generator: a name nobody can make first in a folder others may write to.
  char random[16];
  if (!RtlGenRandom(random, sizeof(random)))
    return Problem{"no random name for the temporary file"};
  std::wstring wideTemporary =
      platform::widen(temporaryFileName(path, std::string_view(random, sizeof(random))));
  FileHandle file(CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return lastProblem();
  auto fail = [&](Problem problem) -> Result<> {
    file.close();
    DeleteFileW(wideTemporary.c_str());
    return problem;
  };
  while (!text.empty()) {
    DWORD wrote = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    if (!WriteFile(file.get(), text.data(), chunk, &wrote, nullptr)) return fail(lastProblem());
    // A success that wrote nothing would repeat for ever.
    if (wrote == 0) return fail(Problem{"the system wrote nothing of it"});
    text.remove_prefix(wrote);
  }
  // On disk before it takes the manifest's place: a crash must not leave an empty manifest,
  // which a browser would take and fail on.
  if (!FlushFileBuffers(file.get())) return fail(lastProblem());
  if (!file.close()) return fail(lastProblem());
  if (!MoveFileExW(wideTemporary.c_str(), platform::widen(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(lastProblem());
  }
  return {};
}

// Makes the folders from `top` down to `folder` (which lies in it) fit to hold the system's
// manifests, top first: a folder missing is made with adminOnlyFolderSecurityDescriptor(); one
// there already must be a folder of its own (not a link to another place) owned by SYSTEM, the
// administrators or TrustedInstaller, or by this account, which then gives it to the
// administrators first (systemFolderOwnerAction); it is then given that descriptor, so that no
// other account can change it or what it holds afterwards. A folder refused is left as it is, and
// nothing below it is looked at.
Result<> makeSystemFolders(const std::string& top, const std::string& folder) {
  AdminOnlyDescriptor descriptor;
  if (descriptor.get() == nullptr || descriptor.list() == nullptr ||
      descriptor.administrators() == nullptr) {
    return failed("cannot make the access list of the system's manifest folders", GetLastError());
  }
  std::string ownSid = ownUserSid();
  enableTakeOwnership();
  std::vector<std::string> steps;
  for (std::string step = folder; step.size() >= top.size(); step = parentOf(step)) {
    steps.push_back(step);
  }
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (Result<> made = makeAdminOnlyFolder(*step, descriptor, ownSid); !made) return made;
  }
  return {};
}

// True when this process runs with the administrators' rights (an elevated prompt).
bool runsAsAdministrator() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                0, 0, 0, 0, 0, 0, &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

Result<> removeFile(const std::string& path) {
  if (DeleteFileW(platform::widen(path).c_str())) return {};
  DWORD error = GetLastError();
  if (isMissing(error)) return {};
  return platform::windowsProblem(error);
}

// Removes `folder` and then each folder above it up to and including `last`, while each is
// empty. Stops at the first that is not, or is not there.
Result<> removeEmptyFoldersUpTo(const std::string& folder, const std::string& last) {
  for (std::string step = folder; !step.empty(); step = parentOf(step)) {
    // RemoveDirectoryW removes only an empty folder.
    if (!RemoveDirectoryW(platform::widen(step).c_str())) {
      DWORD error = GetLastError();
      if (error == ERROR_DIR_NOT_EMPTY || error == ERROR_FILE_NOT_FOUND ||
          error == ERROR_PATH_NOT_FOUND) {
        return {};
      }
      return failed("cannot remove " + step, error);
    }
    if (step.size() <= last.size()) return {};
  }
  return {};
}

class WindowsDisk : public Disk {
 public:
  Result<std::string> read(const std::string& path) override {
    return readFile(path, maxManifestBytes);
  }

  bool exists(const std::string& path) override {
    return GetFileAttributesW(platform::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  Result<> checkProgram(const std::string& path) override {
    if (!isFile(path)) return Problem::of(Condition::absent, "does not exist");
    return {};
  }

  Result<Written> writeWhole(const std::string& path, std::string_view text, Scope) override {
    if (Result<> written = writeFileWhole(path, text); !written) {
      return std::move(written).problem();
    }
    // MoveFileExW's MOVEFILE_WRITE_THROUGH has flushed the rename with the file.
    return Written{};
  }

  Result<> remove(const std::string& path) override { return removeFile(path); }

  Result<> checkSystemWrite() override {
    if (runsAsAdministrator()) return {};
    return Problem::of(Condition::refused,
                       "--system writes what every user's browser starts: run it from an "
                       "administrator's prompt");
  }

  Result<> makeAdminOnlyFolders(const std::string& top, const std::string& folder) override {
    return makeSystemFolders(top, folder);
  }

  Result<> removeEmptyFolders(const std::string& folder, const std::string& last) override {
    return removeEmptyFoldersUpTo(folder, last);
  }
};

}  // namespace

std::unique_ptr<Disk> systemDisk() {
  return std::make_unique<WindowsDisk>();
}

}  // namespace velmor::registration
