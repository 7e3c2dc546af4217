// velmor-app on Linux and macOS: a local stream socket in a private folder, for this user alone,
// with the lock "<socket>.lock" held for as long as it is served, which tells a live app (even a
// stopped or frozen one) from a socket file left behind.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/app_channel.h"
#include "app/socket_calls.h"
#include "applink/app_endpoint.h"
#include "platform/local_socket.h"
#include "platform/platform.h"

namespace velmor {

namespace {

// Connections that have arrived but are not accepted yet: a burst of one-shot messages opens
// many bridges at once.
constexpr int listenBacklog = 128;

Problem systemFailure(std::string what, int error = errno) {
  return Problem::becauseErrno(std::move(what), error);
}

// The bridge's end, with the system's reason for it when it gave one (a reset).
Problem bridgeEnded(int error = 0) {
  std::string words = "the bridge ended the connection";
  if (error != 0) words += std::string(": ") + std::strerror(error);
  return Problem::of(Condition::ended, std::move(words));
}

// Waits for `events` on `fd` until the deadline: 1 when they came, 0 when the time ran out, -1
// with errno set when the wait failed.
int waitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd watched{fd, events, 0};
    int ready = poll(&watched, 1, deadline.remainingMs());
    if (ready >= 0) return ready;
    if (errno != EINTR) return -1;
  }
}

class SocketChannel final : public Channel {
 public:
  explicit SocketChannel(int fd) : fd_(fd), peer_(velmor::peerProcessId(fd)) {}
  ~SocketChannel() override { close(fd_); }
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  Result<size_t> readSome(uint8_t* into, size_t count, int timeoutMs) override {
    Deadline deadline(timeoutMs);
    for (;;) {
      // A poll first, even with no deadline: the read below must not block, so that a wait
      // is only ever in poll.
      int ready = waitFor(fd_, POLLIN, deadline);
      if (ready < 0) return systemFailure("cannot wait for the bridge");
      if (ready == 0) {
        return Problem::of(Condition::timedOut, "no message from the bridge within " +
                                                    std::to_string(timeoutMs) + " ms");
      }
      ssize_t read = recv(fd_, into, count, MSG_DONTWAIT);
      if (read > 0) return static_cast<size_t>(read);
      if (read == 0) return bridgeEnded();
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == ECONNRESET) return bridgeEnded(errno);
      return systemFailure("cannot read from the bridge");
    }
  }

  Result<> writeAll(std::span<const std::span<const uint8_t>> pieces) override {
    if (pieces.size() > maxWritePieces) return Problem{"a write of more pieces than it takes"};
    // On the stack: a write needs no memory, so that an app short of it can still answer.
    iovec left[maxWritePieces];
    size_t count = 0;
    for (std::span<const uint8_t> piece : pieces) {
      if (!piece.empty()) left[count++] = {const_cast<uint8_t*>(piece.data()), piece.size()};
    }
    size_t first = 0;
    while (first < count) {
      msghdr message{};
      message.msg_iov = left + first;
      message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count - first);
      ssize_t wrote = sendmsg(fd_, &message, sendFlags());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) return bridgeEnded(errno);
        return systemFailure("cannot write to the bridge");
      }
      // A short write: go on from the first byte not yet written.
      size_t done = static_cast<size_t>(wrote);
      while (first < count && done >= left[first].iov_len) done -= left[first++].iov_len;
      if (first < count) {
        left[first].iov_base = static_cast<uint8_t*>(left[first].iov_base) + done;
        left[first].iov_len -= done;
      }
    }
    return {};
  }

  long long peerProcessId() const override { return peer_; }

 private:
  int fd_;
  long long peer_;
};

// The user `uid` as a person reads it: "alice (uid 1000)", or "uid 1000" when the system has no
// name for it.
std::string userText(uid_t uid) {
  std::vector<char> room(1024);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(uid, &entry, room.data(), room.size(), &found) == ERANGE &&
         room.size() < 65536) {
    room.resize(room.size() * 2);
  }
  std::string number = "uid " + std::to_string(uid);
  return found != nullptr ? std::string(found->pw_name) + " (" + number + ")" : number;
}

// Checks that `folder`, open as `fd`, where the socket is made, is a folder of this user that no
// one else may change: whoever may write to it may put their own socket, or a link, in the
// socket's place. One of another user is refused; one of this user's that others may write to is
// made 0700.
Result<> checkPrivateFolder(int fd, const std::string& folder) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return systemFailure("cannot look at the folder " + folder);
  if (info.st_uid != geteuid()) {
    return Problem::of(Condition::otherUser,
                       "the folder " + folder + " belongs to " + userText(info.st_uid) +
                           ", not to this user (" + userText(geteuid()) +
                           "): the socket is made only in a folder of this user's own");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && fchmod(fd, 0700) != 0) {
    return systemFailure("others may write to the folder " + folder +
                         ", and it cannot be made private");
  }
  return {};
}

// Opens `folder` as a folder, following what its path leads to.
Result<int> openFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return systemFailure("cannot open the folder " + folder);
  return fd;
}

// Opens `folder`, below `base`, through folders alone: `base` as its path leads, then each folder
// below it as it is there, a link in the place of one refused rather than followed.
Result<int> openFolderWithoutLinks(const std::string& base, const std::string& folder) {
  if (folder.size() <= base.size() || folder.compare(0, base.size(), base) != 0 ||
      folder[base.size()] != '/') {
    return Problem::of(Condition::refused, folder + " is not below " + base);
  }
  Result<int> opened = openFolder(base);
  if (!opened) return opened;
  int fd = *opened;
  for (size_t start = base.size() + 1; start <= folder.size();) {
    size_t end = std::min(folder.find('/', start), folder.size());
    std::string reached = folder.substr(0, end);
    int next = ::openat(fd, folder.substr(start, end - start).c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    close(fd);
    if (next < 0) {
      if (error == ELOOP || error == ENOTDIR || error == ENOENT) {
        return Problem::of(Condition::wrongKind,
                           reached + " is not a folder (a link, a file, or nothing): the socket "
                                     "is served here only through folders, never a link");
      }
      return systemFailure("cannot open the folder " + reached, error);
    }
    fd = next;
    start = end + 1;
  }
  return fd;
}

// Whether `name` in the folder open as `folder` is the file `known` (a link there is not).
bool isFileIn(int folder, const std::string& name, const struct stat& known) {
  struct stat now {};
  return fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_dev == known.st_dev && now.st_ino == known.st_ino;
}

// Creates every missing folder on the way to `folder`, each private to the user. Folders that
// exist on the way are left as they are: they may be shared ones such as /tmp.
Result<> makeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) == 0) {
      // The process's umask may have taken more than group and others away.
      if (chmod(part.c_str(), 0700) != 0) return systemFailure("cannot set the mode of " + part);
    } else if (errno != EEXIST) {
      return systemFailure("cannot create the folder " + part);
    }
    if (slash == std::string::npos) return {};
  }
}

// Ok when no process accepts connections on `path` without holding the lock (a program that is
// not built on this library), so that the file is one left behind. A connect that does not block
// tells a live listener with a full queue (EAGAIN) from a file nobody serves (ECONNREFUSED) on
// Linux; on macOS both refuse. When it cannot be asked, a system error: a socket that may be
// served is never removed, and a connect that may block could wait for ever on a full queue.
Result<> checkNobodyListens(const sockaddr_un& address, const std::string& path) {
  int fd = makeLocalSocket();
  int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    Problem unknown = systemFailure("cannot tell whether another process listens on " + path);
    if (fd >= 0) close(fd);
    return unknown;
  }
  bool live = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
              errno == EAGAIN || errno == EINPROGRESS;
  close(fd);
  if (live) return Problem::of(Condition::inUse, "another process is already listening on " + path);
  return {};
}

class SocketEndpoint final : public Endpoint {
 public:
  SocketEndpoint(std::string path, std::string linkFreeFrom)
      : path_(std::move(path)),
        slash_(path_.rfind('/')),
        socketName_(slash_ == std::string::npos ? path_ : path_.substr(slash_ + 1)),
        lockName_(socketName_ + ".lock"),
        lockPath_(path_ + ".lock"),
        linkFreeFrom_(std::move(linkFreeFrom)) {}
  SocketEndpoint(const SocketEndpoint&) = delete;
  SocketEndpoint& operator=(const SocketEndpoint&) = delete;

  // Everything is removed in the folder that was opened, never through its path: a link put in
  // the place of a folder on the way since would lead the removal to whatever it names.
  ~SocketEndpoint() override {
    if (fd_ >= 0) {
      close(fd_);
      // Only the file bound here: another process may have put its own in its place since.
      if (isFileIn(folderFd_, socketName_, bound_)) unlinkat(folderFd_, socketName_.c_str(), 0);
    }
    // The lock file goes while it is still held, so that nobody holds a lock on a file that goes;
    // the socket first, so that whoever takes the lock next finds no socket of this one served.
    if (lockFd_ >= 0) {
      struct stat held {};
      if (fstat(lockFd_, &held) == 0 && isFileIn(folderFd_, lockName_, held)) {
        unlinkat(folderFd_, lockName_.c_str(), 0);
      }
      close(lockFd_);
    }
    if (folderFd_ >= 0) close(folderFd_);
  }

  Result<> open() {
    std::optional<sockaddr_un> address = platform::localSocketAddress(path_);
    if (!address) {
      return Problem::of(Condition::tooLarge, "the socket path is " + std::to_string(path_.size()) +
                                                  " bytes, more than the " +
                                                  std::to_string(platform::maxSocketPathBytes) +
                                                  " a socket address holds: " + path_);
    }
    std::string folder =
        slash_ == std::string::npos ? "." : path_.substr(0, std::max<size_t>(slash_, 1));
    if (linkFreeFrom_.empty() && slash_ != std::string::npos && slash_ > 0) {
      if (Result<> made = makeFolders(folder); !made) return made;
    }
    // Held from here to the end: the lock, the socket and their removal are made in this folder.
    Result<int> opened =
        linkFreeFrom_.empty() ? openFolder(folder) : openFolderWithoutLinks(linkFreeFrom_, folder);
    if (!opened) return std::move(opened).problem();
    folderFd_ = *opened;
    if (Result<> own = checkPrivateFolder(folderFd_, folder); !own) return own;
    if (Result<> locked = takeLock(); !locked) return locked;

    struct stat existing {};
    if (fstatat(folderFd_, socketName_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISSOCK(existing.st_mode)) {
        return Problem::of(Condition::wrongKind,
                           path_ + " exists and is not a socket; not touching it");
      }
      if (Result<> nobody = checkNobodyListens(*address, path_); !nobody) return nobody;
      // With the lock held and nobody accepting, the file was left behind by an app that died.
      if (unlinkat(folderFd_, socketName_.c_str(), 0) != 0 && errno != ENOENT) {
        return systemFailure("cannot remove the stale socket " + path_);
      }
    }

    fd_ = makeLocalSocket();
    if (fd_ < 0) return systemFailure("cannot make a socket");
    if (bindSocket(fd_, *address) != 0) {
      int error = errno;
      close(fd_);
      fd_ = -1;
      return systemFailure("cannot bind " + path_, error);
    }
    // A bind goes by the path: a folder on the way swapped for a link since it was opened would
    // have put the socket elsewhere, where it is left, unserved, rather than removed by a path.
    if (fstatat(folderFd_, socketName_.c_str(), &bound_, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(bound_.st_mode) || !stillServed()) {
      bound_ = {};
      return Problem::of(Condition::wrongKind,
                         path_ + " does not lead to the socket just made in its folder: a folder "
                                 "on the way was replaced");
    }
    // This user alone may connect (other users are also refused on accept, whatever the mode),
    // and the mode is set on the socket file itself, never through a link in its place.
    if (setSocketFileMode(folderFd_, socketName_.c_str()) != 0) {
      return systemFailure("cannot make " + path_ + " srwx------");
    }
    // Non-blocking, so that a connection that is gone between poll and accept cannot block.
    int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
      return systemFailure("cannot set up the socket " + path_);
    }
    if (listen(fd_, listenBacklog) != 0) return systemFailure("cannot listen on " + path_);
    return {};
  }

  Result<std::unique_ptr<Channel>> accept(int timeoutMs) override {
    Endpoint* self = this;
    return acceptFromAny({&self, 1}, timeoutMs);
  }

  // Takes the connection that poll has said is waiting: its channel, or none when it went before
  // it was taken, was taken by another thread, or was another user's (closed).
  Result<std::unique_ptr<Channel>> take() {
    for (;;) {
      int fd = acceptConnection(fd_);
      if (fd < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
          return std::unique_ptr<Channel>();
        }
        return systemFailure("cannot accept a connection on " + path_);
      }
      // The socket's mode keeps other users out, but a folder or mode changed behind the app's
      // back must not hand another user's frames to it.
      if (!platform::peerIsCurrentUser(fd)) {
        close(fd);
        return std::unique_ptr<Channel>();
      }
      // Without memory for the channel the connection is closed, not leaked: the bridge sees
      // its end, as when an app refuses it.
      std::unique_ptr<Channel> accepted(new (std::nothrow) SocketChannel(fd));
      if (!accepted) {
        close(fd);
        throw std::bad_alloc();
      }
      return accepted;
    }
  }

  int descriptor() const { return fd_; }

  bool stillServed() const override {
    struct stat now {};
    return lstat(path_.c_str(), &now) == 0 && now.st_dev == bound_.st_dev &&
           now.st_ino == bound_.st_ino;
  }

  const std::string& name() const override { return path_; }

 private:
  // Takes the lock that every listener on the path holds. A connect cannot tell a listener that
  // is busy or stopped from a socket file that nobody serves: on macOS a full queue refuses a
  // connection just as a stale file does. The lock can: it is let go when its holder ends,
  // however it ends.
  Result<> takeLock() {
    for (;;) {
      int fd = ::openat(folderFd_, lockName_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return systemFailure("cannot open " + lockPath_);
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error != EWOULDBLOCK) {
          close(fd);
          return systemFailure("cannot lock " + lockPath_, error);
        }
        char holder[32] = {};
        ssize_t got = pread(fd, holder, sizeof(holder) - 1, 0);
        close(fd);
        std::string pid(holder, got > 0 ? static_cast<size_t>(got) : 0);
        while (!pid.empty() && pid.back() == '\n') pid.pop_back();
        // Whoever holds the lock wrote the file, perhaps from inside a sandbox: only a pid comes
        // into the line.
        if (!std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          pid.clear();
        }
        return Problem::of(Condition::inUse, "another process" +
                                                 (pid.empty() ? "" : " (pid " + pid + ")") +
                                                 " is already listening on " + path_);
      }
      // The holder that was leaving may have removed the file between the open and the lock: a
      // lock on a file no longer at that path is one that nobody else would see.
      struct stat locked {};
      if (fstat(fd, &locked) == 0 && isFileIn(folderFd_, lockName_, locked)) {
        lockFd_ = fd;
        // The pid only makes another's refusal clearer: the lock is what counts.
        std::string pid = std::to_string(getpid()) + "\n";
        bool noted = ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) > 0;
        static_cast<void>(noted);
        return {};
      }
      close(fd);
    }
  }

  std::string path_;
  size_t slash_;            // of the path's last '/', npos when it has none
  std::string socketName_;  // the socket's file name, in its folder
  std::string lockName_;
  std::string lockPath_;
  std::string linkFreeFrom_;  // a folder from which the socket's is reached through no link
  int folderFd_ = -1;         // the socket's folder, as opened
  int fd_ = -1;
  int lockFd_ = -1;
  struct stat bound_ {};  // the socket file as bind made it
};

}  // namespace

Result<std::unique_ptr<Endpoint>> serveEndpoint(const std::string& endpoint,
                                                std::string_view linkFreeFrom) {
  Result<std::string> path = endpoint.empty() ? findBridgeEndpoint() : endpoint;
  if (!path) return std::move(path).problem();
  auto made =
      std::make_unique<SocketEndpoint>(std::move(path).value(), std::string(linkFreeFrom));
  // `made` undoes what it did.
  if (Result<> opened = made->open(); !opened) return std::move(opened).problem();
  return std::unique_ptr<Endpoint>(std::move(made));
}

Result<std::unique_ptr<Channel>> acceptFromAny(std::span<Endpoint* const> endpoints,
                                               int timeoutMs) {
  // Every endpoint of this system is a socket that serveEndpoint made.
  std::vector<pollfd> watched;
  for (Endpoint* endpoint : endpoints) {
    watched.push_back({static_cast<SocketEndpoint*>(endpoint)->descriptor(), POLLIN, 0});
  }
  Deadline deadline(timeoutMs);
  for (;;) {
    int ready = poll(watched.data(), watched.size(), deadline.remainingMs());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return systemFailure("cannot wait for a bridge");
    }
    if (ready == 0) {
      return Problem::of(Condition::timedOut,
                         "no bridge within " + std::to_string(timeoutMs) + " ms");
    }
    for (size_t index = 0; index < watched.size(); ++index) {
      if (watched[index].revents == 0) continue;
      Result<std::unique_ptr<Channel>> taken =
          static_cast<SocketEndpoint*>(endpoints[index])->take();
      if (!taken || *taken) return taken;
    }
  }
}

}  // namespace velmor
