// The file work of Linux and macOS: reading what is at a manifest's path, and writing a manifest
// whole or not at all.

#include "register/system/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/bridge_harness.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ManifestFile, OnlyARegularFileIsReadAndNeverMoreThanAManifestsWorth) {
  harness::TempHome home("manifest-read");
  const std::string path = home.path() + "/com.velmor.bridge.json";
  EXPECT_TRUE(readManifestFile(path).is(Condition::absent));
  EXPECT_TRUE(
      readManifestFile(home.path() + "/absent/com.velmor.bridge.json").is(Condition::absent));

  // A pipe with no writer would keep a blocking reader waiting for ever.
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  Result<std::string> pipe = readManifestFile(path);
  EXPECT_TRUE(pipe.is(Condition::wrongKind));
  EXPECT_EQ(pipe.words(), "a named pipe");
  std::filesystem::remove(path);

  std::filesystem::create_directory(path);
  EXPECT_EQ(readManifestFile(path).words(), "an empty folder");
  std::filesystem::create_directory(path + "/inside");
  EXPECT_EQ(readManifestFile(path).words(), "a folder");
  std::filesystem::remove_all(path);

  const struct {
    const char* name;
    size_t size;
    bool read;
  } sizes[] = {
      {"empty", 0, true},
      {"the largest accepted", maxManifestBytes, true},
      {"one byte more", maxManifestBytes + 1, false},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::trunc) << std::string(c.size, ' ');
    Result<std::string> file = readManifestFile(path);
    EXPECT_EQ(file.ok(), c.read);
    if (c.read) {
      EXPECT_EQ(file->size(), c.size);
    } else {
      EXPECT_TRUE(file.is(Condition::tooLarge));
    }
  }
}

// The system's calls, recorded by name, with one of them made to fail.
class RecordingCalls : public FileCalls {
 public:
  std::vector<std::string> calls;
  std::string failing;  // the call to fail ("fsync", or "fsync after rename"), or empty
  int error = EIO;
  std::function<void()> duringWrite;

  int open(const char* path, int flags, mode_t mode) override {
    return record("open", [&] { return FileCalls::open(path, flags, mode); });
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    if (duringWrite) duringWrite();
    // One byte at a time, so that every write is a short one.
    return record("write", [&] { return FileCalls::write(fd, data, std::min<size_t>(size, 1)); });
  }
  int fsync(int fd) override {
    return record("fsync", [&] { return FileCalls::fsync(fd); });
  }
  int fchmod(int fd, mode_t mode) override {
    return record("fchmod", [&] { return FileCalls::fchmod(fd, failing == "fchmod-noop" ? 0600 : mode); });
  }
  int fstat(int fd, struct stat* info) override {
    return record("fstat", [&] { return FileCalls::fstat(fd, info); });
  }
  int close(int fd) override {
    int closed = FileCalls::close(fd);
    return record("close", [&] { return closed; });
  }
  int rename(const char* from, const char* to) override {
    return record("rename", [&] { return FileCalls::rename(from, to); });
  }
  int unlink(const char* path) override {
    return record("unlink", [&] { return FileCalls::unlink(path); });
  }

 private:
  template <typename Call>
  auto record(const std::string& name, Call call) -> decltype(call()) {
    if (calls.empty() || calls.back() != name || name != "write") calls.push_back(name);
    bool renamed = std::find(calls.begin(), calls.end() - 1, "rename") != calls.end() - 1;
    if (name == failing || (renamed && name + " after rename" == failing)) {
      errno = error;
      return -1;
    }
    return call();
  }
};

TEST(ManifestFile, AWriteIsFlushedAndItsModeCheckedBeforeTheRename) {
  harness::TempHome home("manifest-write");
  const std::string path = home.path() + "/com.velmor.bridge.json";
  RecordingCalls calls;
  Result<Written> written = writeFileWhole(path, "{\"new\": 1}\n", 0644, calls);
  ASSERT_TRUE(written) << written.words();
  EXPECT_FALSE(written->unflushed);
  EXPECT_EQ(calls.calls,
            (std::vector<std::string>{"open", "write", "fsync", "fchmod", "fstat", "close",
                                      "rename", "open", "fsync", "close"}));
  EXPECT_EQ(harness::readFile(path), "{\"new\": 1}\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(namesIn(home.path()), std::vector<std::string>{"com.velmor.bridge.json"});
}

// Whichever step fails, the manifest that was there stays whole, no temporary file is left, and
// the reason is the failed call's own.
TEST(ManifestFile, AFailedWriteLeavesTheOldManifestAndNoTemporaryFile) {
  const struct {
    const char* failing;
    int error;
    std::string reason;
  } cases[] = {
      {"open", EACCES, std::strerror(EACCES)},
      {"write", ENOSPC, std::strerror(ENOSPC)},
      {"fsync", EIO, std::strerror(EIO)},
      {"fchmod", EPERM, std::strerror(EPERM)},
      {"fchmod-noop", 0, "its mode stayed 0600, not 0644"},
      {"fstat", EOVERFLOW, std::strerror(EOVERFLOW)},
      {"close", EDQUOT, std::strerror(EDQUOT)},
      {"rename", EXDEV, std::strerror(EXDEV)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    harness::TempHome home("manifest-fail");
    const std::string path = home.path() + "/com.velmor.bridge.json";
    std::ofstream(path) << "old\n";
    RecordingCalls calls;
    calls.failing = c.failing;
    calls.error = c.error;
    Result<Written> failure = writeFileWhole(path, "new\n", 0644, calls);
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.words(), c.reason);
    EXPECT_EQ(harness::readFile(path), "old\n");
    EXPECT_EQ(namesIn(home.path()), std::vector<std::string>{"com.velmor.bridge.json"});
  }
}

// Once the rename is done the new manifest is what browsers read: a folder that cannot then be
// opened or flushed is said so, but as a failure of the new file's durability alone.
TEST(ManifestFile, AFolderNotFlushedAfterTheRenameLeavesTheNewManifestInPlace) {
  for (const char* failing : {"open after rename", "fsync after rename"}) {
    SCOPED_TRACE(failing);
    harness::TempHome home("manifest-folder");
    const std::string path = home.path() + "/com.velmor.bridge.json";
    std::ofstream(path) << "old\n";
    RecordingCalls calls;
    calls.failing = failing;
    calls.error = EACCES;
    Result<Written> written = writeFileWhole(path, "new\n", 0644, calls);
    ASSERT_TRUE(written) << written.words();
    ASSERT_TRUE(written->unflushed);
    EXPECT_EQ(written->unflushed->words, std::strerror(EACCES));
    EXPECT_EQ(harness::readFile(path), "new\n");
    EXPECT_EQ(namesIn(home.path()), std::vector<std::string>{"com.velmor.bridge.json"});
  }
}

// Interrupted from the terminal in the middle of a write, the program still ends with the new
// manifest in place and nothing else: the signal waits for the rename.
TEST(ManifestFile, AnInterruptedWriteEndsWithTheWholeFileAndNoTemporaryFile) {
  harness::TempHome home("manifest-interrupt");
  const std::string path = home.path() + "/com.velmor.bridge.json";
  std::ofstream(path) << "old\n";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RecordingCalls calls;
    calls.duringWrite = [] { kill(getpid(), SIGINT); };
    (void)writeFileWhole(path, "new and whole\n", 0644, calls);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(harness::readFile(path), "new and whole\n");
  EXPECT_EQ(namesIn(home.path()), std::vector<std::string>{"com.velmor.bridge.json"});
}

TEST(ManifestFile, FoldersAreMadeWithTheModeAskedWhateverTheUmask) {
  harness::TempHome home("manifest-folders");
  mode_t before = umask(077);
  EXPECT_TRUE(makeFolders(home.path() + "/etc/opt/chrome", 0755));
  umask(before);
  for (const char* folder : {"/etc", "/etc/opt", "/etc/opt/chrome"}) {
    SCOPED_TRACE(folder);
    struct stat info {};
    ASSERT_EQ(stat((home.path() + folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
  }
  std::ofstream(home.path() + "/file") << "";
  Result<> blocked = makeFolders(home.path() + "/file/below", std::nullopt);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.words(), home.path() + "/file is not a folder");
}

}  // namespace
