// <windows.h> first: the other Windows headers rely on what it defines.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/handle_stream.h"
#include "platform/platform.h"
#include "platform/security_windows.h"
#include "platform/text_windows.h"

namespace velmor::platform {

System currentSystem() {
  return System::windows;
}

// --- Text ----------------------------------------------------------------------------------

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string narrowed(static_cast<size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrowed.data(), size,
                      nullptr, nullptr);
  return narrowed;
}

std::string systemErrorText(DWORD code) {
  wchar_t* words = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::string text = length > 0 ? narrow({words, length}) : std::string();
  if (words != nullptr) LocalFree(words);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return (text.empty() ? "" : text + " ") + "(error " + std::to_string(code) + ")";
}

// --- Streams -------------------------------------------------------------------------------

namespace {

class WindowsErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override { return systemErrorText(static_cast<DWORD>(code)); }
};

Problem windowsFailure(DWORD error) {
  return streamFailed(windowsError(error));
}

// One call's size: the largest count a DWORD holds comfortably.
DWORD chunk(size_t count) {
  return static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
}

// Waits for an overlapped call that `started` (its result) and the system's last error tell of;
// true when it succeeded, with the bytes moved in `moved`.
bool finish(HANDLE handle, OVERLAPPED& request, BOOL started, DWORD& moved) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(handle, &request, &moved, TRUE) != 0;
}

// True for a pipe of the system's (an anonymous pipe is a named pipe too), on which a read that
// succeeds with 0 bytes is the writer's write of 0 bytes, and the end is a read that fails with
// ERROR_BROKEN_PIPE. A file gives its end as a read of 0 bytes; so does a socket, which
// GetFileType calls a pipe as well, and a Unix pipe that Wine hands a Windows program: neither is
// a named pipe to GetNamedPipeInfo. A pipe handle opened without FILE_READ_ATTRIBUTES is taken
// for a file.
bool isSystemPipe(HANDLE handle) {
  return GetFileType(handle) == FILE_TYPE_PIPE &&
         GetNamedPipeInfo(handle, nullptr, nullptr, nullptr, nullptr) != 0;
}

}  // namespace

const std::error_category& windowsErrorCategory() {
  static const WindowsErrorCategory category;
  return category;
}

HandleStream::HandleStream(HANDLE handle, bool owned, bool overlapped)
    : handle_(handle),
      owned_(owned),
      overlapped_(overlapped),
      emptyReadEnds_(!isSystemPipe(handle)) {
  if (overlapped_) {
    readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
}

HandleStream::~HandleStream() {
  if (owned_) CloseHandle(handle_);
  for (HANDLE event : {readEvent_, writeEvent_}) {
    if (event != nullptr) CloseHandle(event);
  }
}

// ERROR_MORE_DATA is not looked for: only a pipe read in message mode gives it, and every handle
// here is read in byte mode (standard handles, and the client end of the app's pipe, which
// starts in byte mode whatever the server made and is never switched). Should it come all the
// same, it is a failure and ends the relay, never a short read taken for the end.
Result<size_t> HandleStream::readSome(uint8_t* into, size_t count) {
  DWORD got = 0;
  bool done = false;
  for (;;) {
    if (overlapped_) {
      if (readEvent_ == nullptr) return windowsFailure(ERROR_NOT_ENOUGH_MEMORY);
      OVERLAPPED request{};
      request.hEvent = readEvent_;
      done =
          finish(handle_, request, ReadFile(handle_, into, chunk(count), nullptr, &request), got);
    } else {
      done = ReadFile(handle_, into, chunk(count), &got, nullptr) != 0;
    }
    if (!done) break;
    if (got > 0) return static_cast<size_t>(got);
    if (emptyReadEnds_) return streamEnded();
    // A write of 0 bytes at the other end of a pipe (velmor-frame encode asks so whether its
    // reader is still there): nothing has come yet.
  }
  DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ||
      error == ERROR_PIPE_NOT_CONNECTED) {
    return streamEnded();
  }
  return windowsFailure(error);
}

Result<size_t> HandleStream::writeSome(const uint8_t* from, size_t count) {
  DWORD wrote = 0;
  bool done = false;
  if (overlapped_) {
    if (writeEvent_ == nullptr) return windowsFailure(ERROR_NOT_ENOUGH_MEMORY);
    OVERLAPPED request{};
    request.hEvent = writeEvent_;
    done =
        finish(handle_, request, WriteFile(handle_, from, chunk(count), nullptr, &request), wrote);
  } else {
    done = WriteFile(handle_, from, chunk(count), &wrote, nullptr) != 0;
  }
  if (!done) return windowsFailure(GetLastError());
  if (wrote == 0) return streamEnded();
  return static_cast<size_t>(wrote);
}

Result<> prepareStandardStreams() {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE current = GetStdHandle(which);
    if (current != nullptr && current != INVALID_HANDLE_VALUE) continue;
    DWORD access = which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
    HANDLE null = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    // Left missing, the stream reads as ended and its writes fail, which ends the relay the way
    // either side's end does: no other handle can take its place, so nothing is at risk.
    if (null != INVALID_HANDLE_VALUE && !SetStdHandle(which, null)) CloseHandle(null);
  }
  return {};
}

// The handles themselves, not the C runtime's descriptors, whose text mode would add a carriage
// return before every 0x0A written and stop reading at 0x1A.
std::unique_ptr<ByteStream> standardInput() {
  return std::make_unique<HandleStream>(GetStdHandle(STD_INPUT_HANDLE), false);
}

std::unique_ptr<ByteStream> standardOutput() {
  return std::make_unique<HandleStream>(GetStdHandle(STD_OUTPUT_HANDLE), false);
}

// A console, not merely a character device: NUL is one of those too.
bool standardInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// A pipe's size is fixed by whoever makes it, here the browser.
void widenStandardPipes(int) {}

// --- Folders -------------------------------------------------------------------------------

std::string homeFolder() {
  wchar_t profile[MAX_PATH * 2];
  DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH * 2);
  if (length == 0 || length >= MAX_PATH * 2) return {};
  return narrow({profile, length});
}

std::string applicationDataFolder() {
  return applicationDataFolder(System::windows, homeFolder(), "");
}

namespace {

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

Result<FileKind> fileKindAt(const std::string& path) {
  DWORD attributes = GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (isMissing(error)) return FileKind::none;
    return Problem::because("cannot look at " + path, windowsError(error));
  }
  // A link or a junction is a reparse point, whatever it points to.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::other;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::folder;
  return FileKind::regularFile;
}

Result<std::vector<std::string>> folderEntries(const std::string& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(widen(appendPathComponent(folder, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (isMissing(error)) return Problem::of(Condition::absent, "there is no folder " + folder);
    return Problem::because("cannot read the folder " + folder, windowsError(error));
  }
  std::vector<std::string> names;
  do {
    std::string name = narrow(found.cFileName);
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (FindNextFileW(search, &found));
  DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    return Problem::because("cannot read the folder " + folder, windowsError(error));
  }
  return names;
}

// --- Users ---------------------------------------------------------------------------------

namespace {

// The string form of `sid`, or empty.
std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  std::string converted = narrow(text);
  LocalFree(text);
  return converted;
}

// The string form of the user SID in `token`, or empty.
std::string tokenUserSid(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  return sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

}  // namespace

std::string objectOwnerSid(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  // `owner` points into the descriptor, freed only once it has been read.
  std::string sid = sidText(owner);
  LocalFree(descriptor);
  return sid;
}

std::string processUserSid(int64_t processId) {
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
  if (process == nullptr) return {};
  HANDLE token = nullptr;
  std::string sid;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    sid = tokenUserSid(token);
    CloseHandle(token);
  }
  CloseHandle(process);
  return sid;
}

std::string currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::string sid = tokenUserSid(token);
  CloseHandle(token);
  return sid;
}

std::string missingEndpointProblem() {
  return "Cannot read the current user's security identifier (SID), which names the app's pipe";
}

// --- Starting a program --------------------------------------------------------------------

AppPathsEntry findAppPathsEntry(std::string_view name) {
  std::wstring key = widen(appPathsKey(name));
  const std::pair<HKEY, const char*> hives[] = {{HKEY_CURRENT_USER, "HKCU\\"},
                                                {HKEY_LOCAL_MACHINE, "HKLM\\"}};
  for (const auto& [root, hiveName] : hives) {
    DWORD bytes = 0;
    // A REG_EXPAND_SZ value is expanded and then counts as REG_SZ (asking for REG_EXPAND_SZ
    // itself is refused unless it is to stay unexpanded).
    const DWORD types = RRF_RT_REG_SZ;
    if (RegGetValueW(root, key.c_str(), nullptr, types, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
      continue;
    }
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(root, key.c_str(), nullptr, types, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS) {
      continue;
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    std::string program = programPathFromAppPaths(narrow(value));
    if (!program.empty()) return {hiveName + appPathsKey(name), program};
  }
  return {};
}

Result<> startDetachedProgram(std::span<const std::string> command) {
  if (command.empty()) return Problem::of(Condition::absent, "no program named");
  std::vector<std::string> arguments(command.begin(), command.end());
  if (isAppPathsName(System::windows, arguments.front())) {
    std::string program = findAppPathsEntry(arguments.front()).program;
    if (program.empty()) {
      return Problem::of(Condition::absent, "no App Paths entry names it (" +
                                                appPathsKey(arguments.front()) +
                                                " under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE)");
    }
    arguments = {program};
  }
  std::wstring program = widen(arguments.front());
  std::wstring line = widen(windowsCommandLine(arguments));
  // The app's own folder as its working folder, as a shortcut gives it, rather than the
  // bridge's, which it would then keep in use.
  std::wstring folder = program.substr(0, program.find_last_of(L"\\/") + 1);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  // No handle is inherited, so the app holds none of the host's pipes open; no console, and a
  // process group of its own, so that nothing sent to the bridge's console reaches it.
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  auto start = [&](DWORD more) {
    return CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags | more,
                          nullptr, folder.empty() ? nullptr : folder.c_str(), &startup,
                          &started) != 0;
  };
  // A browser may run the bridge in a job that ends every process in it when the port closes;
  // the app must outlive that. A job that forbids leaving it refuses the flag, and the app then
  // starts inside it, which is still better than not at all.
  bool ok = start(CREATE_BREAKAWAY_FROM_JOB);
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED) ok = start(0);
  if (!ok) {
    DWORD error = GetLastError();
    return windowsProblem(error);
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return {};
}

// --- Reaching the app ----------------------------------------------------------------------

Result<std::unique_ptr<ByteStream>> reachEndpoint(const std::string& address,
                                                  std::chrono::microseconds limit) {
  std::wstring name = widen(address);
  // Overlapped, so that the relay's reading thread and writing thread never wait on each other;
  // identification only, so that the server can tell who connected but cannot act as this user.
  auto open = [&] {
    return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                       nullptr);
  };
  HANDLE pipe = open();
  if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
    // Every instance is taken: the app is busy or frozen. Wait for one to come free, but no
    // longer than the limit (0 would mean the pipe's own default wait).
    auto millis = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    if (WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::max<int64_t>(millis, 1)))) {
      pipe = open();
    }
  }
  if (pipe == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // A pipe of this user's name that this user may not open is not this user's app's.
    if (error == ERROR_ACCESS_DENIED) {
      return Problem::of(Condition::otherUser, address + " may not be opened by this user");
    }
    return Problem::of(Condition::absent,
                       "cannot connect to " + address + ": " + systemErrorText(error));
  }
  auto stream = std::make_unique<HandleStream>(pipe, true, true);
  // Any process can make a pipe of any name before the app does; only a pipe owned by the
  // bridge's own user is trusted with the host's frames. The owner is the pipe's own, set when
  // its first instance was made: only that user (or an administrator) can make it that user, and
  // no other user can add an instance to a pipe whose access list admits that user alone. A
  // process id (GetNamedPipeServerProcessId) would not do: by the time its token is read, the id
  // may be another process's. An app of that user running elevated names that user as the
  // owner in its security descriptor, as velmor-app does (elevation alone would make the
  // administrators' group the owner).
  if (!isOwnPipe(objectOwnerSid(pipe), currentUserSid())) {
    return Problem::of(Condition::otherUser, address + " is owned by another user");
  }
  return std::unique_ptr<ByteStream>(std::move(stream));
}

}  // namespace velmor::platform
