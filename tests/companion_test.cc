// velmor-companion over a real socket in a temporary folder: what it echoes, records and sends,
// and where it agrees to listen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "support/tool_process.h"

namespace {

using namespace harness;
using namespace tools_test;

class CompanionTest : public ::testing::Test {
 protected:
  TempHome home{"companion"};
  std::string socketPath = home.path() + "/app.sock";
  std::string recordPath = home.path() + "/record";
};

// Writes `bytes` on a thread while reading `replyBytes` back, so that neither side can stall on
// the other's full buffer.
std::string exchange(int fd, const std::string& bytes, size_t replyBytes) {
  std::thread writer([&] { writeBytes(fd, bytes); });
  std::string reply = readBytes(fd, replyBytes, 20000ms);
  if (reply.size() < replyBytes) shutdown(fd, SHUT_RDWR);  // frees a writer stuck on a full socket
  writer.join();
  return reply;
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

TEST_F(CompanionTest, EchoesAndRecordsEveryFrameByteForByte) {
  CompanionProcess companion({"--socket", socketPath, "--record", recordPath});
  ASSERT_EQ(companion.firstLine(), "velmor-companion: listening on " + socketPath);

  // Every byte value, and the largest message the bridge relays.
  const std::string frames = frame("{\"ping\":1}") + frame("{\"text\":\"Grüße – 東京\"}") +
                             frame(patternPayload(768)) + frame(patternPayload(1048576, 7)) +
                             frame("last");
  int fd = CompanionProcess::connectTo(socketPath);
  ASSERT_GE(fd, 0);
  std::string reply = exchange(fd, frames, frames.size());
  EXPECT_TRUE(reply == frames) << "echo differs: " << reply.size() << " of " << frames.size();
  EXPECT_TRUE(readFile(recordPath) == frames) << "record differs";
  close(fd);

  EXPECT_EQ(companion.stop(SIGTERM), 0);
  EXPECT_FALSE(exists(socketPath)) << "the socket file is removed on the way out";
}

TEST_F(CompanionTest, ServesConnectionsSideBySide) {
  CompanionProcess companion({"--socket", socketPath});
  ASSERT_TRUE(companion.listening()) << companion.errorText();
  int first = CompanionProcess::connectTo(socketPath);
  int second = CompanionProcess::connectTo(socketPath);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);

  // The first connection stops inside a frame; the second must still be answered meanwhile.
  const std::string held = frame("held back");
  ASSERT_TRUE(writeBytes(first, held.substr(0, 6)));
  EXPECT_EQ(exchange(second, frame("second"), frame("second").size()), frame("second"));
  EXPECT_EQ(exchange(first, held.substr(6), held.size()), held);
  close(first);
  close(second);
  EXPECT_EQ(companion.stop(SIGINT), 0);
}

TEST_F(CompanionTest, EachConnectionFirstGetsTheInitialSendsInOrder) {
  // A file may hold anything, here a length the bridge refuses.
  const std::string fileBytes = lengthPrefix(1048577) + "junk";
  const std::string sendPath = home.path() + "/send";
  {
    FILE* file = fopen(sendPath.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(fileBytes.data(), 1, fileBytes.size(), file);
    fclose(file);
  }
  CompanionProcess companion({"--socket", socketPath, "--send-frame", "hello", "--send-frame",
                              "Grüße", "--send", sendPath, "--close-mid-frame"});
  ASSERT_TRUE(companion.listening()) << companion.errorText();

  const std::string sends = frame("hello") + frame("Grüße") + fileBytes;
  for (int connection = 1; connection <= 2; ++connection) {
    SCOPED_TRACE("connection " + std::to_string(connection));
    int fd = CompanionProcess::connectTo(socketPath);
    ASSERT_GE(fd, 0);
    std::string received = readToEnd(fd);
    close(fd);
    EXPECT_TRUE(received.starts_with(sends));
    // Then a frame announcing 100 bytes, cut off after half of them.
    EXPECT_EQ(received.size(), sends.size() + 4 + 50);
    EXPECT_EQ(received.substr(sends.size(), 4), lengthPrefix(100));
  }
}

TEST_F(CompanionTest, StopsAfterFramesAndExitsAfterConnections) {
  CompanionProcess companion({"--socket", socketPath, "--no-echo", "--stop-after", "2",
                              "--connections", "1", "--record", recordPath});
  ASSERT_TRUE(companion.listening()) << companion.errorText();
  int fd = CompanionProcess::connectTo(socketPath);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(writeBytes(fd, frame("one") + frame("two") + frame("three")));
  EXPECT_TRUE(seesEnd(fd)) << "closed after two frames, with nothing sent back";
  close(fd);

  EXPECT_EQ(companion.waitForExit(), 0) << "ends by itself after one connection";
  EXPECT_EQ(readFile(recordPath), frame("one") + frame("two"));
  EXPECT_FALSE(exists(socketPath));
}

// The bridge never sends a length of 0 or above 1 MiB: one that comes anyway is recorded as far
// as it came, so that a test sees it, reported, and ends that connection alone.
TEST_F(CompanionTest, ClosesAConnectionThatAnnouncesALengthOutsideTheLimits) {
  CompanionProcess companion({"--socket", socketPath, "--record", recordPath});
  ASSERT_TRUE(companion.listening()) << companion.errorText();
  std::string recorded;
  for (uint32_t length : {0u, 1048577u, 64u * 1048576u + 1u}) {
    SCOPED_TRACE(length);
    int fd = CompanionProcess::connectTo(socketPath);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeBytes(fd, lengthPrefix(length)));
    EXPECT_TRUE(seesEnd(fd));
    close(fd);
    EXPECT_NE(companion.errorText().find("refused frame length " + std::to_string(length)),
              std::string::npos)
        << companion.errorText();
    recorded += lengthPrefix(length);
    EXPECT_EQ(readFile(recordPath), recorded);
  }

  int next = CompanionProcess::connectTo(socketPath);
  ASSERT_GE(next, 0);
  EXPECT_EQ(exchange(next, frame("still here"), frame("still here").size()), frame("still here"));
  close(next);
}

TEST_F(CompanionTest, ReplacesAStaleSocketButNotALiveOneOrAFile) {
  // Another program listening there, as the app would: left alone.
  const sockaddr_un address = harness::socketAddress(socketPath);
  int other = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(other, 4), 0);
  ToolRun besideOther = runTool(companionPath(), {"--socket", socketPath});
  EXPECT_EQ(besideOther.status, 1);
  EXPECT_NE(besideOther.err.find("another process is already listening on " + socketPath),
            std::string::npos)
      << besideOther.err;
  // Closed, it leaves what a killed app leaves behind: a socket file that nobody accepts on.
  close(other);
  ASSERT_TRUE(exists(socketPath));

  CompanionProcess live({"--socket", socketPath});
  ASSERT_TRUE(live.listening()) << live.errorText();

  CompanionProcess second({"--socket", socketPath});
  EXPECT_FALSE(second.listening());
  EXPECT_EQ(second.waitForExit(), 1);
  EXPECT_NE(second.errorText().find("already listening on " + socketPath), std::string::npos)
      << second.errorText();
  int fd = CompanionProcess::connectTo(socketPath);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, frame("first one"), frame("first one").size()), frame("first one"))
      << "the live companion keeps its socket";
  close(fd);

  const std::string filePath = home.path() + "/not-a-socket";
  {
    FILE* file = fopen(filePath.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
  }
  ToolRun onFile = runTool(companionPath(), {"--socket", filePath});
  EXPECT_EQ(onFile.status, 1);
  EXPECT_NE(onFile.err.find("not a socket"), std::string::npos) << onFile.err;
  EXPECT_TRUE(exists(filePath));
  EXPECT_FALSE(exists(filePath + ".lock")) << "a companion that gives up leaves no lock file";
}

// A companion that cannot ask whether the socket it finds is served (here it has no descriptor
// to spare for the asking) leaves it alone rather than take it for stale.
TEST_F(CompanionTest, KeepsASocketItCannotProbe) {
  const sockaddr_un address = harness::socketAddress(socketPath);
  int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(other, 4), 0);
  // Room for the descriptors it inherits, then the socket's folder and the lock file, which take
  // the two lowest numbers free in it (closed here, or closed on exec): nothing more.
  auto freeInTheCompanion = [](int fd) {
    int flags = fcntl(fd, F_GETFD);
    return flags < 0 || (flags & FD_CLOEXEC) != 0;
  };
  int lockNumber = 3;
  while (!freeInTheCompanion(lockNumber)) ++lockNumber;
  ++lockNumber;  // past the folder's
  while (!freeInTheCompanion(lockNumber)) ++lockNumber;
  const std::string limit = std::to_string(lockNumber + 1);
  ToolRun probe = runTool("/usr/bin/prlimit", {"--nofile=" + limit + ":" + limit, companionPath(),
                                               "--socket", socketPath});
  EXPECT_EQ(probe.status, 1);
  EXPECT_NE(probe.err.find("cannot tell whether another process listens on " + socketPath +
                           ": Too many open files"),
            std::string::npos)
      << probe.err;
  EXPECT_TRUE(exists(socketPath)) << "the served socket was removed";
  close(other);
}

// A companion that is stopped with its queue of connections full looks from outside like one
// that is busy or frozen. On macOS a connect to it is then refused, exactly as one to a socket
// file that nobody serves: another companion must go by the first one's lock, not by a connect,
// and leave its socket alone.
TEST_F(CompanionTest, StoppedCompanionWithAFullQueueKeepsItsSocket) {
  CompanionProcess first({"--socket", socketPath});
  ASSERT_TRUE(first.listening()) << first.errorText();
  struct stat served {};
  ASSERT_EQ(lstat(socketPath.c_str(), &served), 0);
  ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);

  const sockaddr_un address = harness::socketAddress(socketPath);
  std::vector<int> queued;
  int refusal = 0;
  while (refusal == 0 && queued.size() < 4096) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      refusal = errno;
      close(fd);
    } else {
      queued.push_back(fd);
    }
  }
  EXPECT_EQ(refusal, EAGAIN) << "the queue filled after " << queued.size() << " connections";

  CompanionProcess second({"--socket", socketPath});
  EXPECT_FALSE(second.listening());
  EXPECT_EQ(second.waitForExit(), 1);
  EXPECT_NE(second.errorText().find("another process (pid " + std::to_string(first.pid()) +
                                    ") is already listening on " + socketPath),
            std::string::npos)
      << second.errorText();
  struct stat now {};
  ASSERT_EQ(lstat(socketPath.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, served.st_ino) << "the socket file was replaced";

  for (int fd : queued) close(fd);
  ASSERT_EQ(kill(first.pid(), SIGCONT), 0);
  int fd = CompanionProcess::connectTo(socketPath);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, frame("awake"), frame("awake").size()), frame("awake"));
  close(fd);
}

// A companion killed outright leaves its socket file and its lock file, with nobody behind
// either: the next one takes both over, and removes both when it ends.
TEST_F(CompanionTest, KilledCompanionsSocketIsReplaced) {
  {
    CompanionProcess killed({"--socket", socketPath});
    ASSERT_TRUE(killed.listening()) << killed.errorText();
    killed.stop(SIGKILL);
  }
  ASSERT_TRUE(exists(socketPath));
  ASSERT_TRUE(exists(socketPath + ".lock"));

  CompanionProcess next({"--socket", socketPath});
  ASSERT_TRUE(next.listening()) << next.errorText();
  int fd = CompanionProcess::connectTo(socketPath);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, frame("next"), frame("next").size()), frame("next"));
  close(fd);
  EXPECT_EQ(next.stop(SIGTERM), 0);
  EXPECT_FALSE(exists(socketPath));
  EXPECT_FALSE(exists(socketPath + ".lock"));
}

TEST_F(CompanionTest, ListensByDefaultWhereTheBridgeLooksInPrivateFolders) {
  CompanionProcess companion({}, {"PATH=/usr/bin:/bin", "HOME=" + home.path()});
  ASSERT_EQ(companion.firstLine(), "velmor-companion: listening on " + home.socketPath())
      << companion.errorText();
  for (const char* folder : {"/.local", "/.local/share", "/.local/share/Velmor"}) {
    struct stat info {};
    ASSERT_EQ(stat((home.path() + folder).c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}

// Given no --socket, it serves the Flatpak sandboxes set up for the user beside the host, as an
// app does through velmor-app, and removes their sockets when asked to stop.
TEST_F(CompanionTest, ServesTheSandboxesSetUpForTheUserByDefault) {
  const std::string velmor = home.path() + "/.var/app/org.chromium.Chromium/data/Velmor";
  harness::makeFolders(velmor);
  std::FILE* copy = std::fopen((velmor + "/velmor-bridge").c_str(), "w");
  ASSERT_NE(copy, nullptr);
  std::fclose(copy);
  CompanionProcess companion({}, {"PATH=/usr/bin:/bin", "HOME=" + home.path()});
  ASSERT_TRUE(companion.listening()) << companion.errorText();
  int fd = CompanionProcess::connectTo(velmor + "/bridge.sock");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, frame("sandboxed"), frame("sandboxed").size()), frame("sandboxed"));
  close(fd);
  EXPECT_EQ(companion.stop(SIGTERM), 0);
  EXPECT_EQ(harness::filesUnder(velmor), std::vector<std::string>{"velmor-bridge"});
}

}  // namespace
