// velmor-app, the shared library as apps link it, against the real bridge and against raw
// clients on a real socket in a temporary home: the rules of docs/app-protocol.md, one by one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/bridge_harness.h"
#include "velmor/app.h"

// --- Memory that runs out ------------------------------------------------------------------------
// This program's own operator new, each form of it, which the shared library's C++ calls as well
// (a program may replace them, and the ones it defines are those every library of the process
// uses; all of them, so that a sanitizer's own never frees what these made): while
// `failingFrom` is above 0, an allocation of at least that many bytes fails as when memory has run
// out; 1 makes every one fail. Nothing else changes.
namespace {
std::atomic<size_t> failingFrom{0};
}  // namespace

// GCC sees the deletes below free what these news return and warns of a mismatch: here they are
// the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  size_t limit = failingFrom.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

using namespace harness;

// While it lives, allocations of at least `bytes` fail. Nothing that allocates (a failed
// expectation's message) may run meanwhile: results are kept and looked at after.
class MemoryRunsOut {
 public:
  explicit MemoryRunsOut(size_t bytes) { failingFrom = bytes; }
  ~MemoryRunsOut() { failingFrom = 0; }
  MemoryRunsOut(const MemoryRunsOut&) = delete;
  MemoryRunsOut& operator=(const MemoryRunsOut&) = delete;
};

bool startsWith(const velmor_error& error, const char* text) {
  return std::strncmp(error.text, text, std::strlen(text)) == 0;
}

// Milliseconds an accept waits before the echo app looks whether it is to stop.
constexpr int echoAppPollMs = 50;

// A raw client of the app: connected to `path`, or -1.
int connectClient(const std::string& path) {
  const sockaddr_un address = socketAddress(path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct stat statOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) info.st_ino = 0;
  return info;
}

bool exists(const std::string& path) {
  return statOf(path).st_ino != 0;
}

// An app that echoes every message, each connection on a thread of its own; the listener is
// the caller's.
class EchoApp {
 public:
  explicit EchoApp(velmor_listener* listener)
      : listener_(listener), accepting_([this] { run(); }) {}
  ~EchoApp() {
    stop_ = true;
    accepting_.join();
    for (std::thread& serving : serving_) serving.join();
  }

 private:
  void run() {
    while (!stop_) {
      velmor_connection* connection = nullptr;
      if (velmor_accept(listener_, echoAppPollMs, &connection, nullptr) != VELMOR_OK) continue;
      serving_.emplace_back([connection] {
        const void* message = nullptr;
        size_t length = 0;
        while (velmor_read(connection, -1, &message, &length, nullptr) == VELMOR_OK &&
               velmor_write(connection, message, length, nullptr) == VELMOR_OK) {
        }
        velmor_close(connection);
      });
    }
  }

  velmor_listener* listener_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> serving_;
  std::thread accepting_;
};

class AppLibrary : public ::testing::Test {
 protected:
  void TearDown() override { velmor_stop(listener); }

  // Listens on the socket where the bridge looks with HOME set to the temporary home.
  void listenWhereTheBridgeLooks() {
    velmor_error error;
    ASSERT_EQ(velmor_listen(socketPath.c_str(), &listener, &error), VELMOR_OK) << error.text;
  }

  // Accepts the next client, failing the test when none comes.
  velmor_connection* acceptOne() {
    velmor_connection* connection = nullptr;
    velmor_error error;
    EXPECT_EQ(velmor_accept(listener, 20000, &connection, &error), VELMOR_OK) << error.text;
    return connection;
  }

  TempHome home{"app-library"};
  std::string socketPath = home.socketPath();
  velmor_listener* listener = nullptr;
};

// --- Through the real bridge -------------------------------------------------------------------

TEST_F(AppLibrary, EchoesThroughTheRealBridgeFromOneByteToTheLargestMessage) {
  listenWhereTheBridgeLooks();
  EchoApp app(listener);
  struct Case {
    const char* name;
    std::string payload;
  };
  const Case cases[] = {
      {"one byte", "x"},
      {"a JSON message", "{\"ping\":1}"},
      {"the largest message", patternPayload(VELMOR_MAX_MESSAGE, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeProcess bridge = BridgeProcess::start(home.path());
    std::string sent = frame(c.payload) + frame(c.payload);
    std::thread writer([&] { writeBytes(bridge.input(), sent); });
    std::string reply = readBytes(bridge.output(), sent.size(), 20000ms);
    writer.join();
    EXPECT_TRUE(reply == sent) << reply.size() << " of " << sent.size() << " bytes came back";
    bridge.closeInput();
    EXPECT_EQ(bridge.waitForExit(), 0);
  }
}

TEST_F(AppLibrary, ServesManyBridgesAtOnce) {
  listenWhereTheBridgeLooks();
  EchoApp app(listener);
  std::vector<BridgeProcess> bridges;
  for (int index = 0; index < 12; ++index) bridges.push_back(BridgeProcess::start(home.path()));
  // Every bridge has written before any reads: each is served by itself.
  for (size_t index = 0; index < bridges.size(); ++index) {
    ASSERT_TRUE(writeBytes(bridges[index].input(), frame("bridge " + std::to_string(index))));
  }
  for (size_t index = 0; index < bridges.size(); ++index) {
    std::string expected = frame("bridge " + std::to_string(index));
    EXPECT_EQ(readBytes(bridges[index].output(), expected.size()), expected) << index;
    bridges[index].closeInput();
    EXPECT_EQ(bridges[index].waitForExit(), 0) << index;
  }
}

TEST_F(AppLibrary, ListensByDefaultWhereTheBridgeLooks) {
  struct Case {
    const char* name;
    const char* xdgDataHome;  // nullptr: unset
    std::string expected;
  };
  const Case cases[] = {
      {"HOME alone", nullptr, home.socketPath()},
      {"XDG_DATA_HOME absolute", "/xdg", home.path() + "/xdg/Velmor/bridge.sock"},
      {"XDG_DATA_HOME relative, ignored", "relative", home.socketPath()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each test runs in a process of its own: the environment is this test's alone.
    setenv("HOME", home.path().c_str(), 1);
    std::string xdg = c.xdgDataHome == nullptr  ? ""
                      : c.xdgDataHome[0] == '/' ? home.path() + c.xdgDataHome
                                                : c.xdgDataHome;
    if (c.xdgDataHome == nullptr) {
      unsetenv("XDG_DATA_HOME");
    } else {
      setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    }
    velmor_listener* byDefault = nullptr;
    velmor_error error;
    ASSERT_EQ(velmor_listen(nullptr, &byDefault, &error), VELMOR_OK) << error.text;
    EXPECT_EQ(std::string(velmor_endpoint(byDefault)), c.expected);
    EXPECT_TRUE(exists(c.expected));
    velmor_stop(byDefault);
    EXPECT_FALSE(exists(c.expected));
  }
  // The bridge, given the same environment, reaches what the default listens on.
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(velmor_listen(nullptr, &listener, nullptr), VELMOR_OK);
  EchoApp app(listener);
  BridgeProcess bridge = BridgeProcess::start(home.path());
  ASSERT_TRUE(writeBytes(bridge.input(), frame("found")));
  EXPECT_EQ(readBytes(bridge.output(), frame("found").size()), frame("found"));
}

// --- The endpoint's rules --------------------------------------------------------------------

TEST_F(AppLibrary, MakesItsFoldersAndSocketForTheUserAlone) {
  umask(0);  // the most open a process could be: the modes must not come from it
  listenWhereTheBridgeLooks();
  for (const char* folder : {"/.local", "/.local/share", "/.local/share/Velmor"}) {
    EXPECT_EQ(statOf(home.path() + folder).st_mode & 07777, 0700u) << folder;
  }
  struct stat socketFile = statOf(socketPath);
  EXPECT_TRUE(S_ISSOCK(socketFile.st_mode));
  EXPECT_EQ(socketFile.st_mode & 07777, 0700u) << "srwx------";
  EXPECT_TRUE(exists(socketPath + ".lock"));
}

// Whoever may write to the socket's folder may put a socket, or a link, of their own in its place:
// the folder must be this user's, and no one else's to change.
struct FolderCase {
  const char* name;
  mode_t mode;
  mode_t modeAfter;  // of the folder, once served (or refused)
};

TEST_F(AppLibrary, MakesItsOwnFolderPrivateWhereOthersMayWrite) {
  const FolderCase cases[] = {
      {"private", 0700, 0700},
      {"others may read: left so", 0755, 0755},
      {"others may write: made private", 0777, 0700},
      {"its group may write: made private", 0770, 0700},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = home.path() + "/" + std::to_string(&c - cases);
    makeFolders(folder);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    const std::string path = folder + "/bridge.sock";
    velmor_listener* served = nullptr;
    velmor_error error;
    EXPECT_EQ(velmor_listen(path.c_str(), &served, &error), VELMOR_OK) << error.text;
    EXPECT_EQ(statOf(folder).st_mode & 07777, c.modeAfter);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0700u);
    velmor_stop(served);
  }
}

TEST_F(AppLibrary, RefusesAFolderOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  constexpr uid_t nobody = 65534;
  const FolderCase cases[] = {
      {"others may write", 0777, 0777},
      {"private to its user", 0700, 0700},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = home.path() + "/" + std::to_string(&c - cases);
    makeFolders(folder);
    ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    const std::string path = folder + "/bridge.sock";
    velmor_listener* served = nullptr;
    velmor_error error;
    EXPECT_EQ(velmor_listen(path.c_str(), &served, &error), VELMOR_SYSTEM_ERROR);
    EXPECT_EQ(served, nullptr);
    EXPECT_EQ(std::string(error.text),
              "the folder " + folder + " belongs to nobody (uid 65534), not to this user (" +
                  "root (uid 0)): the socket is made only in a folder of this user's own");
    EXPECT_EQ(statOf(folder).st_mode & 07777, c.modeAfter) << "another user's folder is left alone";
    EXPECT_FALSE(exists(path)) << "nothing is made in another user's folder";
    EXPECT_FALSE(exists(path + ".lock")) << "nothing is made in another user's folder";
  }
}

TEST_F(AppLibrary, TakesOverASocketLeftBehind) {
  makeFolders(socketPath.substr(0, socketPath.rfind('/')));
  {
    // What an app killed outright leaves: a socket file that nobody serves, and its lock file.
    const sockaddr_un address = socketAddress(socketPath);
    int left = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(left);
    std::FILE* lock = std::fopen((socketPath + ".lock").c_str(), "w");
    ASSERT_NE(lock, nullptr);
    std::fclose(lock);
  }
  listenWhereTheBridgeLooks();
  int client = connectClient(socketPath);
  ASSERT_GE(client, 0);
  velmor_connection* connection = acceptOne();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(velmor_peer_process_id(connection), getpid());
  velmor_close(connection);
  close(client);
}

TEST_F(AppLibrary, RefusesWhereAnotherServesOrSomethingElseLies) {
  const std::string folder = home.path() + "/places";
  makeFolders(folder);
  struct Case {
    const char* name;
    std::string path;
    velmor_status status;
    std::string text;  // a part of error->text
  };
  // A second app of this user, with the lock held: the first's socket stays.
  const std::string served = folder + "/served.sock";
  velmor_listener* first = nullptr;
  ASSERT_EQ(velmor_listen(served.c_str(), &first, nullptr), VELMOR_OK);
  // A program that listens without the lock.
  const std::string foreign = folder + "/foreign.sock";
  const sockaddr_un foreignAddress = socketAddress(foreign);
  int foreignListener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(foreignListener, reinterpret_cast<const sockaddr*>(&foreignAddress),
                 sizeof(foreignAddress)),
            0);
  ASSERT_EQ(listen(foreignListener, 4), 0);
  // A file that is not a socket, and a folder.
  const std::string file = folder + "/a-file";
  std::FILE* made = std::fopen(file.c_str(), "w");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  const std::string directory = folder + "/a-folder";
  makeFolders(directory);
  const std::string tooLong = folder + "/" + std::string(120, 'x');
  // A lock held by a process that wrote something other than its pid in it (what runs in a
  // sandbox may): none of that comes into the app's error line.
  const std::string held = folder + "/held.sock";
  int heldLock = open((held + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(heldLock, 0);
  const std::string junk = "4242\n\x1b]0;owned\x07\xff";
  ASSERT_EQ(write(heldLock, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  ASSERT_EQ(flock(heldLock, LOCK_EX), 0);

  const Case cases[] = {
      {"a second app", served, VELMOR_ALREADY_RUNNING,
       "another process (pid " + std::to_string(getpid()) + ") is already listening on " + served},
      {"a listener without the lock", foreign, VELMOR_ALREADY_RUNNING,
       "another process is already listening on " + foreign},
      {"a lock holding something else than a pid", held, VELMOR_ALREADY_RUNNING,
       "another process is already listening on " + held},
      {"a file", file, VELMOR_SYSTEM_ERROR, file + " exists and is not a socket"},
      {"a folder", directory, VELMOR_SYSTEM_ERROR, directory + " exists and is not a socket"},
      {"a path too long for a socket", tooLong, VELMOR_SYSTEM_ERROR, "more than the 107"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat before = statOf(c.path);
    velmor_listener* second = nullptr;
    velmor_error error;
    EXPECT_EQ(velmor_listen(c.path.c_str(), &second, &error), c.status);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(std::string(error.text).find(c.text), std::string::npos) << error.text;
    EXPECT_EQ(statOf(c.path).st_ino, before.st_ino) << "what was there is left as it was";
    if (c.status == VELMOR_SYSTEM_ERROR) {
      EXPECT_FALSE(exists(c.path + ".lock")) << "no lock file is left by a listen that failed";
    }
  }
  close(foreignListener);
  close(heldLock);
  velmor_stop(first);
  EXPECT_FALSE(exists(served));
  EXPECT_FALSE(exists(served + ".lock"));
}

TEST_F(AppLibrary, StopRemovesOnlyItsOwnSocketThenTheLock) {
  listenWhereTheBridgeLooks();
  // Someone replaced the socket behind the app's back: theirs is left.
  ASSERT_EQ(unlink(socketPath.c_str()), 0);
  std::FILE* replacement = std::fopen(socketPath.c_str(), "w");
  ASSERT_NE(replacement, nullptr);
  std::fclose(replacement);
  velmor_stop(listener);
  listener = nullptr;
  EXPECT_TRUE(exists(socketPath));
  EXPECT_FALSE(exists(socketPath + ".lock"));
}

// The socket's mode keeps other users out; a mode opened behind the app's back must not let
// one in. Needs root to become another user.
TEST_F(AppLibrary, NeverReturnsAClientOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  listenWhereTheBridgeLooks();
  for (std::string path = socketPath; path != home.path();) {
    chmod(path.c_str(), path == socketPath ? 0777 : 0711);
    path = path.substr(0, path.rfind('/'));
  }
  chmod(home.path().c_str(), 0711);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t stranger = fork();
  if (stranger == 0) {
    close(ready[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = connectClient(socketPath);
    if (fd < 0) _exit(4);
    const std::string hello = frame("from another user");
    if (write(fd, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) _exit(5);
    if (write(ready[1], "c", 1) != 1) _exit(6);
    char byte = 0;
    // Closed by the app, never answered: the end of the stream, or a reset, since the app
    // closed it with the frame unread.
    ssize_t got = read(fd, &byte, 1);
    _exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 7);
  }
  close(ready[1]);
  char connected = 0;
  ASSERT_EQ(read(ready[0], &connected, 1), 1) << "the other user's client did not connect";
  close(ready[0]);
  // This user's client comes after it, and is the one returned.
  int own = connectClient(socketPath);
  ASSERT_GE(own, 0);
  velmor_connection* connection = acceptOne();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(velmor_peer_process_id(connection), getpid());
  EXPECT_EQ(waitForExitOf(stranger, 20000ms), 0) << "the other user's client was closed unanswered";
  velmor_close(connection);
  close(own);
}

// --- Browsers in a Flatpak sandbox
// ---------------------------------------------------------------- A Flatpak browser sees of the
// home only ~/.var/app/<id>, and its bridge looks for the app at
// ~/.var/app/<id>/data/Velmor/bridge.sock, Flatpak's XDG_DATA_HOME being ~/.var/app/<id>/data.
// velmor-register sets a sandbox up by putting the bridge's copy at
// ~/.var/app/<id>/data/Velmor/velmor-bridge; velmor_listen(NULL) serves every one so set up.

class AppSandboxes : public AppLibrary {
 protected:
  // Listens with NULL, HOME the temporary home and XDG_DATA_HOME unset: the host's endpoint, and
  // the sandboxes set up in the home beside it.
  void listenWithNull() {
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    velmor_error error;
    ASSERT_EQ(velmor_listen(nullptr, &listener, &error), VELMOR_OK) << error.text;
  }

  std::string dataFolder(const std::string& id) const {
    return home.path() + "/.var/app/" + id + "/data";
  }
  std::string velmorFolder(const std::string& id) const { return dataFolder(id) + "/Velmor"; }
  std::string endpointOf(const std::string& id) const { return velmorFolder(id) + "/bridge.sock"; }

  // Sets the sandbox `id` up as velmor-register does: its folders, then the bridge copy.
  std::string setUp(const std::string& id) {
    makeFolders(velmorFolder(id));
    writeFile(velmorFolder(id) + "/velmor-bridge", "a copy of the bridge");
    return endpointOf(id);
  }

  static void writeFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }

  // The sandboxes the listener lists, each as "<endpoint> <status>: <text>".
  std::vector<std::string> listed() const {
    std::vector<std::string> lines;
    for (size_t index = 0; index < velmor_sandbox_count(listener); ++index) {
      const char* endpoint = nullptr;
      velmor_error error;
      velmor_status status = velmor_sandbox_endpoint(listener, index, &endpoint, &error);
      lines.push_back(std::string(endpoint) + " " + velmor_status_name(status) + ": " + error.text);
    }
    return lines;
  }

  // A bridge started as a browser in the sandbox `id` starts it, reaching the app through the
  // endpoint there: its frame comes back.
  void reachFromTheSandbox(const std::string& id) {
    BridgeProcess bridge =
        BridgeProcess::start(home.path(), {.environment = {"XDG_DATA_HOME=" + dataFolder(id)}});
    const std::string sent = frame("from " + id);
    ASSERT_TRUE(writeBytes(bridge.input(), sent));
    EXPECT_EQ(readBytes(bridge.output(), sent.size(), 20000ms), sent);
    bridge.closeInput();
    EXPECT_EQ(bridge.waitForExit(), 0);
  }
};

bool isSocket(const std::string& path) {
  return S_ISSOCK(statOf(path).st_mode);
}

// Polls `condition` until it holds, for 20 seconds at most: what a look every 2 seconds
// brings about.
bool becomes(const std::function<bool()>& condition) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST_F(AppSandboxes, ServesTheSandboxesSetUpWhileListeningAndLeavesNothingOfOneRemoved) {
  const std::string first = setUp("org.chromium.Chromium");
  makeFolders(velmorFolder("org.mozilla.firefox"));  // a Flatpak not set up
  listenWithNull();
  EXPECT_EQ(std::string(velmor_endpoint(listener)), home.socketPath()) << "the host's";
  EXPECT_EQ(listed(), std::vector<std::string>{first + " VELMOR_OK: "});
  EXPECT_EQ(statOf(first).st_mode & 07777, 0700u) << "srwx------, as the host's";
  EXPECT_TRUE(exists(first + ".lock"));
  const char* none = nullptr;
  EXPECT_EQ(velmor_sandbox_endpoint(listener, 1, &none, nullptr), VELMOR_SYSTEM_ERROR);
  EXPECT_STREQ(none, "");
  {
    EchoApp app(listener);
    reachFromTheSandbox("org.chromium.Chromium");
    BridgeProcess outside = BridgeProcess::start(home.path());
    ASSERT_TRUE(writeBytes(outside.input(), frame("from the host")));
    EXPECT_EQ(readBytes(outside.output(), frame("from the host").size()), frame("from the host"))
        << "one accept takes a bridge from any endpoint";

    // Set up while the app runs: served at its next look.
    const std::string later = setUp("com.brave.Browser");
    ASSERT_TRUE(becomes([&] { return isSocket(later); })) << later << " is not served";
    reachFromTheSandbox("com.brave.Browser");
    EXPECT_FALSE(exists(endpointOf("org.mozilla.firefox")));

    // velmor-register's remove takes the bridge copy away: the app's socket and lock go too.
    ASSERT_EQ(unlink((velmorFolder("org.chromium.Chromium") + "/velmor-bridge").c_str()), 0);
    ASSERT_TRUE(becomes([&] { return filesUnder(velmorFolder("org.chromium.Chromium")).empty(); }))
        << "left in the sandbox: " << filesUnder(velmorFolder("org.chromium.Chromium")).size();
  }
  EXPECT_EQ(listed(), std::vector<std::string>{endpointOf("com.brave.Browser") + " VELMOR_OK: "});
  velmor_stop(listener);
  listener = nullptr;
  EXPECT_TRUE(filesUnder(velmorFolder("org.chromium.Chromium")).empty());
  EXPECT_EQ(filesUnder(velmorFolder("com.brave.Browser")),
            std::vector<std::string>{"velmor-bridge"})
      << "only velmor-register's copy is left";
  EXPECT_FALSE(exists(home.socketPath()));
}

// Each sandbox is served under the host's rules, or not at all; one that cannot be served is
// listed with why, keeps nothing else from being served, and is left as it was.
TEST_F(AppSandboxes, ASandboxThatCannotBeServedLeavesTheOthersServed) {
  struct Case {
    std::string id;
    velmor_status status;
    std::string text;  // a part of error->text
  };
  std::vector<Case> cases;

  const std::string sound = setUp("org.sound.Browser");
  cases.push_back({"org.sound.Browser", VELMOR_OK, ""});

  // Another app serves it already: its socket is left to it, and stays after velmor_stop.
  const std::string taken = setUp("org.taken.Browser");
  velmor_listener* other = nullptr;
  ASSERT_EQ(velmor_listen(taken.c_str(), &other, nullptr), VELMOR_OK);
  cases.push_back({"org.taken.Browser", VELMOR_ALREADY_RUNNING, "already listening on " + taken});

  // Something that is not a socket where the socket goes.
  setUp("org.file.Browser");
  writeFile(endpointOf("org.file.Browser"), "not a socket");
  cases.push_back({"org.file.Browser", VELMOR_SYSTEM_ERROR, "exists and is not a socket"});

  // The socket's folder a link to a folder elsewhere: the socket would be made there.
  const std::string elsewhere = home.path() + "/elsewhere";
  makeFolders(elsewhere);
  writeFile(elsewhere + "/velmor-bridge", "a copy of the bridge");
  makeFolders(dataFolder("org.link.Browser"));
  ASSERT_EQ(symlink(elsewhere.c_str(), velmorFolder("org.link.Browser").c_str()), 0);
  cases.push_back({"org.link.Browser", VELMOR_SYSTEM_ERROR,
                   velmorFolder("org.link.Browser") + " is not a folder"});

  // A path longer than a socket address holds.
  const std::string longId = "org.long." + std::string(100, 'x');
  setUp(longId);
  cases.push_back({longId, VELMOR_SYSTEM_ERROR, "more than the 107"});

  // The socket's folder another user's.
  if (geteuid() == 0) {
    setUp("org.stranger.Browser");
    ASSERT_EQ(chown(velmorFolder("org.stranger.Browser").c_str(), 65534, 65534), 0);
    cases.push_back({"org.stranger.Browser", VELMOR_SYSTEM_ERROR, "belongs to nobody (uid 65534)"});
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.id < b.id; });
  std::map<std::string, std::vector<std::string>> before;
  for (const Case& c : cases) before[c.id] = filesUnder(velmorFolder(c.id));

  listenWithNull();
  std::vector<std::string> lines = listed();
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(lines[index].starts_with(endpointOf(c.id) + " " + velmor_status_name(c.status)))
        << lines[index];
    EXPECT_NE(lines[index].find(c.text), std::string::npos) << lines[index];
    if (c.status != VELMOR_OK) {
      EXPECT_EQ(filesUnder(velmorFolder(c.id)), before[c.id]) << "it is left as it was";
    }
  }
  EXPECT_FALSE(exists(elsewhere + "/bridge.sock")) << "nothing is made through a link";
  {
    EchoApp app(listener);
    reachFromTheSandbox("org.sound.Browser");
    BridgeProcess outside = BridgeProcess::start(home.path());
    ASSERT_TRUE(writeBytes(outside.input(), frame("host")));
    EXPECT_EQ(readBytes(outside.output(), frame("host").size()), frame("host"));
  }
  velmor_stop(listener);
  listener = nullptr;
  EXPECT_FALSE(exists(sound));
  EXPECT_TRUE(isSocket(taken)) << "another's socket is not removed";
  velmor_stop(other);
}

// What runs in a sandbox may move its folders while the app serves it, and put a link in their
// place to a folder outside where another app serves: the app removes its socket and lock from
// the folder it made them in, and nothing through the link.
TEST_F(AppSandboxes, StopRemovesItsOwnWhereItMadeThemNeverThroughALinkPutInTheirPlace) {
  const std::string id = "org.moving.Browser";
  const std::string endpoint = setUp(id);
  const std::string elsewhere = home.path() + "/elsewhere";
  makeFolders(elsewhere);
  velmor_listener* other = nullptr;
  ASSERT_EQ(velmor_listen((elsewhere + "/bridge.sock").c_str(), &other, nullptr), VELMOR_OK);
  listenWithNull();
  ASSERT_EQ(listed(), std::vector<std::string>{endpoint + " VELMOR_OK: "});

  const std::string moved = velmorFolder(id) + ".moved";
  ASSERT_EQ(rename(velmorFolder(id).c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), velmorFolder(id).c_str()), 0);
  velmor_stop(listener);
  listener = nullptr;
  EXPECT_EQ(filesUnder(elsewhere), (std::vector<std::string>{"bridge.sock", "bridge.sock.lock"}))
      << "the other app's socket and lock are left";
  EXPECT_EQ(filesUnder(moved), std::vector<std::string>{"velmor-bridge"})
      << "the socket and lock made in the folder are removed from it, wherever it went";
  velmor_stop(other);
}

// Given an endpoint, the listener serves that one alone.
TEST_F(AppSandboxes, AnEndpointGivenIsServedAlone) {
  const std::string sandbox = setUp("org.chromium.Chromium");
  setenv("HOME", home.path().c_str(), 1);
  listenWhereTheBridgeLooks();
  EXPECT_EQ(velmor_sandbox_count(listener), 0u);
  EXPECT_FALSE(exists(sandbox));
}

// --- Frames ------------------------------------------------------------------------------------

TEST_F(AppLibrary, RefusesLengthsOutsideOneToTheLargestMessage) {
  listenWhereTheBridgeLooks();
  for (uint32_t length : {0u, VELMOR_MAX_MESSAGE + 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    int client = connectClient(socketPath);
    ASSERT_GE(client, 0);
    velmor_connection* connection = acceptOne();
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(writeBytes(client, lengthPrefix(length) + "xyz"));
    const void* message = nullptr;
    size_t size = 0;
    velmor_error error;
    EXPECT_EQ(velmor_read(connection, -1, &message, &size, &error), VELMOR_BAD_LENGTH);
    EXPECT_NE(std::string(error.text).find("refused frame length " + std::to_string(length)),
              std::string::npos)
        << error.text;
    ASSERT_TRUE(writeBytes(client, frame("after")));
    EXPECT_EQ(velmor_read(connection, -1, &message, &size, nullptr), VELMOR_BAD_LENGTH)
        << "the connection stays unusable";
    velmor_close(connection);
    close(client);
  }

  // From the app: nothing of a refused message is sent.
  int client = connectClient(socketPath);
  ASSERT_GE(client, 0);
  velmor_connection* connection = acceptOne();
  ASSERT_NE(connection, nullptr);
  std::string large(VELMOR_MAX_MESSAGE + 1, 'x');
  velmor_error error;
  EXPECT_EQ(velmor_write(connection, large.data(), 0, &error), VELMOR_BAD_LENGTH);
  EXPECT_EQ(velmor_write(connection, large.data(), large.size(), &error), VELMOR_BAD_LENGTH);
  EXPECT_NE(std::string(error.text).find("1048577"), std::string::npos) << error.text;
  EXPECT_EQ(velmor_write(connection, "ok", 2, nullptr), VELMOR_OK);
  EXPECT_EQ(readBytes(client, 6), frame("ok")) << "the next frame is the first sent";
  velmor_close(connection);
  close(client);
}

TEST_F(AppLibrary, WritesFromManyThreadsNeverInterleave) {
  listenWhereTheBridgeLooks();
  int client = connectClient(socketPath);
  ASSERT_GE(client, 0);
  velmor_connection* connection = acceptOne();
  ASSERT_NE(connection, nullptr);
  constexpr int writers = 8;
  constexpr int framesEach = 40;
  // Sizes up to several times the socket's buffer, so that writes are cut short and resumed.
  auto payloadOf = [](int writer, int index) {
    size_t size = 1 + static_cast<size_t>((writer * 7919 + index * 104729) % 300000);
    std::string payload = patternPayload(size, static_cast<uint8_t>(writer * 31 + index));
    payload[0] = static_cast<char>(writer);
    return payload;
  };
  size_t total = 0;
  for (int writer = 0; writer < writers; ++writer) {
    for (int index = 0; index < framesEach; ++index) total += 4 + payloadOf(writer, index).size();
  }
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int writer = 0; writer < writers; ++writer) {
    threads.emplace_back([&, writer] {
      for (int index = 0; index < framesEach; ++index) {
        std::string payload = payloadOf(writer, index);
        if (velmor_write(connection, payload.data(), payload.size(), nullptr) != VELMOR_OK)
          ++failed;
      }
    });
  }
  std::string received = readBytes(client, total, 60000ms);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(received.size(), total);
  std::map<int, int> nextOf;
  for (size_t at = 0; at < received.size();) {
    uint32_t length = 0;
    std::memcpy(&length, received.data() + at, 4);
    ASSERT_LE(at + 4 + length, received.size()) << "a frame runs past the end at " << at;
    std::string payload = received.substr(at + 4, length);
    int writer = static_cast<unsigned char>(payload[0]);
    ASSERT_LT(writer, writers) << "a frame starts inside another at " << at;
    ASSERT_EQ(payload, payloadOf(writer, nextOf[writer])) << "writer " << writer;
    ++nextOf[writer];
    at += 4 + length;
  }
  for (int writer = 0; writer < writers; ++writer) EXPECT_EQ(nextOf[writer], framesEach);
  velmor_close(connection);
  close(client);
}

TEST_F(AppLibrary, ReadsAFrameThatArrivesInPiecesWhole) {
  listenWhereTheBridgeLooks();
  int client = connectClient(socketPath);
  ASSERT_GE(client, 0);
  velmor_connection* connection = acceptOne();
  ASSERT_NE(connection, nullptr);
  // Every cut of two frames sent in one piece and the rest: the same two messages come out.
  const std::string bytes = frame("first") + frame(patternPayload(70000, 9));
  std::thread writer([&] {
    for (size_t at = 0; at < bytes.size(); at += 4099) writeBytes(client, bytes.substr(at, 4099));
  });
  const void* message = nullptr;
  size_t length = 0;
  ASSERT_EQ(velmor_read(connection, -1, &message, &length, nullptr), VELMOR_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(message), length), "first");
  ASSERT_EQ(velmor_read(connection, -1, &message, &length, nullptr), VELMOR_OK);
  EXPECT_TRUE(std::string(static_cast<const char*>(message), length) == patternPayload(70000, 9));
  writer.join();
  velmor_close(connection);
  close(client);
}

// --- Ends and time-outs ------------------------------------------------------------------------

TEST_F(AppLibrary, TellsTheEndOfTheBridgeAtAFrameAndInsideOne) {
  listenWhereTheBridgeLooks();
  struct Case {
    const char* name;
    std::string sent;
    const char* text;
  };
  const Case cases[] = {
      {"between frames", frame("last"), "the bridge ended the connection"},
      {"inside a prefix", frame("last") + lengthPrefix(100).substr(0, 2), "inside a frame, 2 of"},
      {"inside a message", frame("last") + lengthPrefix(100) + std::string(50, 'x'),
       "inside a frame, 54 of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int client = connectClient(socketPath);
    ASSERT_GE(client, 0);
    velmor_connection* connection = acceptOne();
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(writeBytes(client, c.sent));
    close(client);
    const void* message = nullptr;
    size_t length = 0;
    ASSERT_EQ(velmor_read(connection, -1, &message, &length, nullptr), VELMOR_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(message), length), "last");
    velmor_error error;
    EXPECT_EQ(velmor_read(connection, -1, &message, &length, &error), VELMOR_ENDED);
    EXPECT_NE(std::string(error.text).find(c.text), std::string::npos) << error.text;
    EXPECT_EQ(velmor_read(connection, 0, &message, &length, nullptr), VELMOR_ENDED);
    velmor_close(connection);
  }
}

TEST_F(AppLibrary, WriteToAVanishedBridgeEndsWithoutSigpipe) {
  // The default action, as an app that never heard of SIGPIPE has it: the signal would end
  // this test's process.
  signal(SIGPIPE, SIG_DFL);
  listenWhereTheBridgeLooks();
  int client = connectClient(socketPath);
  ASSERT_GE(client, 0);
  velmor_connection* connection = acceptOne();
  ASSERT_NE(connection, nullptr);
  close(client);
  const std::string message(65536, 'x');
  velmor_status status = VELMOR_OK;
  velmor_error error;
  // A write may still land in the socket's buffer before the end is seen.
  for (int attempt = 0; attempt < 100 && status == VELMOR_OK; ++attempt) {
    status = velmor_write(connection, message.data(), message.size(), &error);
  }
  EXPECT_EQ(status, VELMOR_ENDED) << error.text;
  velmor_close(connection);
  signal(SIGPIPE, SIG_IGN);
}

TEST_F(AppLibrary, TimedOutCallsLeaveListenerAndConnectionUsable) {
  listenWhereTheBridgeLooks();
  velmor_connection* connection = nullptr;
  velmor_error error;
  EXPECT_EQ(velmor_accept(listener, 0, &connection, &error), VELMOR_TIMED_OUT);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(velmor_accept(listener, 30, &connection, &error), VELMOR_TIMED_OUT);
  int client = connectClient(socketPath);
  ASSERT_GE(client, 0);
  connection = acceptOne();
  ASSERT_NE(connection, nullptr);

  const void* message = nullptr;
  size_t length = 0;
  EXPECT_EQ(velmor_read(connection, 0, &message, &length, &error), VELMOR_TIMED_OUT);
  // Half a frame, then a time-out: what came is kept for the next read.
  const std::string whole = frame("patience");
  ASSERT_TRUE(writeBytes(client, whole.substr(0, 7)));
  EXPECT_EQ(velmor_read(connection, 30, &message, &length, &error), VELMOR_TIMED_OUT);
  ASSERT_TRUE(writeBytes(client, whole.substr(7)));
  ASSERT_EQ(velmor_read(connection, -1, &message, &length, &error), VELMOR_OK) << error.text;
  EXPECT_EQ(std::string(static_cast<const char*>(message), length), "patience");
  velmor_close(connection);
  close(client);
}

// --- Memory ------------------------------------------------------------------------------------

// An app short of memory gets VELMOR_SYSTEM_ERROR with "out of memory", never an exception through
// the C interface (which ends a C caller with SIGABRT).
TEST_F(AppLibrary, RunningOutOfMemoryIsAStatusNeverAnAbort) {
  listenWhereTheBridgeLooks();
  int client = connectClient(socketPath);
  ASSERT_GE(client, 0);
  struct Call {
    velmor_status status;
    velmor_error error;
  };
  // A bridge that comes while nothing can be allocated is not taken, and so not lost: the next
  // accept has it.
  Call accept{};
  velmor_connection* connection = nullptr;
  velmor_listener* second = nullptr;
  Call listen{};
  const std::string otherPath = home.path() + "/other.sock";
  {
    MemoryRunsOut everything(1);
    accept.status = velmor_accept(listener, 20000, &connection, &accept.error);
    listen.status = velmor_listen(otherPath.c_str(), &second, &listen.error);
  }
  EXPECT_EQ(accept.status, VELMOR_SYSTEM_ERROR);
  EXPECT_TRUE(startsWith(accept.error, "out of memory")) << accept.error.text;
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(listen.status, VELMOR_SYSTEM_ERROR);
  EXPECT_TRUE(startsWith(listen.error, "out of memory")) << listen.error.text;
  EXPECT_EQ(second, nullptr);
  connection = acceptOne();
  ASSERT_NE(connection, nullptr);

  // Once a connection has read a message, small ones are read and answered with no memory at
  // all.
  const void* message = nullptr;
  size_t length = 0;
  ASSERT_TRUE(writeBytes(client, frame("first") + frame("second")));
  ASSERT_EQ(velmor_read(connection, -1, &message, &length, nullptr), VELMOR_OK);
  Call read{};
  Call write{};
  {
    MemoryRunsOut everything(1);
    read.status = velmor_read(connection, -1, &message, &length, &read.error);
    write.status = velmor_write(connection, "answer", 6, &write.error);
  }
  EXPECT_EQ(read.status, VELMOR_OK) << read.error.text;
  EXPECT_EQ(std::string(static_cast<const char*>(message), length), "second");
  EXPECT_EQ(write.status, VELMOR_OK) << write.error.text;
  EXPECT_EQ(readBytes(client, frame("answer").size()), frame("answer"));

  // A message of 1 MiB arrives when no block of that size can be had: the read says so, and the
  // connection can no longer be read, as after a refused length.
  const std::string largest = frame(patternPayload(VELMOR_MAX_MESSAGE, 1));
  std::thread bridge([&] { writeBytes(client, largest); });
  Call large{};
  Call again{};
  {
    MemoryRunsOut largeBlocks(VELMOR_MAX_MESSAGE / 2);
    large.status = velmor_read(connection, -1, &message, &length, &large.error);
    again.status = velmor_read(connection, 0, &message, &length, &again.error);
  }
  EXPECT_EQ(large.status, VELMOR_SYSTEM_ERROR);
  EXPECT_TRUE(startsWith(large.error, "out of memory")) << large.error.text;
  EXPECT_EQ(again.status, VELMOR_SYSTEM_ERROR) << again.error.text;
  // The bridge's write ends once the app has closed its end; only then is the client closed.
  velmor_close(connection);
  bridge.join();
  close(client);
}

TEST(AppLibraryNames, EveryStatusHasItsName) {
  EXPECT_STREQ(velmor_status_name(VELMOR_OK), "VELMOR_OK");
  EXPECT_STREQ(velmor_status_name(VELMOR_ENDED), "VELMOR_ENDED");
  EXPECT_STREQ(velmor_status_name(VELMOR_TIMED_OUT), "VELMOR_TIMED_OUT");
  EXPECT_STREQ(velmor_status_name(VELMOR_BAD_LENGTH), "VELMOR_BAD_LENGTH");
  EXPECT_STREQ(velmor_status_name(VELMOR_ALREADY_RUNNING), "VELMOR_ALREADY_RUNNING");
  EXPECT_STREQ(velmor_status_name(VELMOR_SYSTEM_ERROR), "VELMOR_SYSTEM_ERROR");
  EXPECT_STREQ(velmor_status_name(static_cast<velmor_status>(99)), "VELMOR_UNKNOWN");
}

}  // namespace
