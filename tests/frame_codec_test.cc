#include "common/frame_codec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/descriptor_stream.h"
#include "support/bridge_harness.h"

using namespace velmor;

namespace {

using harness::patternPayload;
using platform::DescriptorStream;

struct Pipe {
  int readEnd = -1;
  int writeEnd = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readEnd = fds[0];
    writeEnd = fds[1];
  }
  ~Pipe() {
    closeWriteEnd();
    if (readEnd >= 0) close(readEnd);
  }
  void closeWriteEnd() {
    if (writeEnd >= 0) close(writeEnd);
    writeEnd = -1;
  }
};

// A stream whose calls follow a script, recording the byte count each call asked for. Each
// scripted result caps what one call transfers; 0 makes it the end; -1 fails it with
// scriptedError; past the script, calls move all they are asked for.
const std::error_code scriptedError(ECONNRESET, std::system_category());

class ScriptedStream final : public ByteStream {
 public:
  explicit ScriptedStream(std::vector<int64_t> script) : script_(std::move(script)) {}

  Result<size_t> readSome(uint8_t* into, size_t count) override {
    Result<size_t> result = next(count);
    if (result) std::memset(into, 'r', *result);
    return result;
  }
  Result<size_t> writeSome(const uint8_t* from, size_t count) override {
    Result<size_t> result = next(count);
    if (result) written.append(reinterpret_cast<const char*>(from), *result);
    return result;
  }

  std::vector<size_t> asked;
  std::string written;

 private:
  Result<size_t> next(size_t count) {
    asked.push_back(count);
    size_t index = asked.size() - 1;
    int64_t cap = index < script_.size() ? script_[index] : static_cast<int64_t>(count);
    if (cap < 0) return streamFailed(scriptedError);
    if (cap == 0) return streamEnded();
    return std::min(static_cast<size_t>(cap), count);
  }

  std::vector<int64_t> script_;
};

TEST(ReadInto, AsksForAtMostOneChunkAndNeverPastTheCount) {
  struct Case {
    const char* name;
    int64_t count;
    std::vector<int64_t> delivered;  // what each read call hands back at most
    std::vector<size_t> expectedAsks;
  };
  std::vector<size_t> sixteenChunks(16, 65536);
  const Case cases[] = {
      {"nothing to read makes no call", 0, {}, {}},
      {"prefix whole", 4, {}, {4}},
      {"prefix in two short reads", 4, {1, 3}, {4, 3}},
      {"one chunk exactly", 65536, {}, {65536}},
      {"one byte over a chunk", 65537, {}, {65536, 1}},
      {"short reads ask for what is missing", 70000, {1000, 65536, 10}, {65536, 65536, 3464, 3454}},
      {"largest frame", maxFrameBytes, {}, sixteenChunks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream stream(c.delivered);
    std::vector<uint8_t> destination(static_cast<size_t>(c.count));
    size_t arrived = 0;
    Result<> result = readInto(destination.data(), c.count, stream, &arrived);
    EXPECT_TRUE(result);
    EXPECT_EQ(arrived, static_cast<size_t>(c.count));
    EXPECT_EQ(stream.asked, c.expectedAsks);
  }
}

// The end and a failure come back as problems, with the bytes that arrived before them; a
// failure carries the system's reason as its code, and neither has words: a stop allocates
// nothing.
TEST(ReadInto, ReportsTheEndOrTheFailureWithTheBytesBeforeIt) {
  uint8_t destination[1000];
  {
    SCOPED_TRACE("end after 2 of 4 bytes, on a real pipe");
    Pipe pipe;
    ASSERT_EQ(write(pipe.writeEnd, "ab", 2), 2);
    pipe.closeWriteEnd();
    DescriptorStream stream(pipe.readEnd);
    size_t arrived = 9;
    Result<> cut = readInto(destination, 4, stream, &arrived);
    EXPECT_TRUE(cut.is(Condition::ended));
    EXPECT_EQ(cut.words(), "");
    EXPECT_EQ(arrived, 2u);
    Result<> after = readInto(destination, 1, stream, &arrived);
    EXPECT_TRUE(after.is(Condition::ended)) << "the 2 bytes are consumed";
    EXPECT_EQ(arrived, 0u);
  }
  {
    SCOPED_TRACE("a descriptor that reports an error");
    int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DescriptorStream stream(folder, true);
    Result<> result = readInto(destination, 4, stream);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.problem().code, std::error_code(EISDIR, std::system_category()));
    EXPECT_EQ(result.words(), "");
  }
  {
    SCOPED_TRACE("a failed read after some bytes arrived");
    ScriptedStream stream({100, -1});
    size_t arrived = 0;
    Result<> result = readInto(destination, 1000, stream, &arrived);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.problem().code, scriptedError);
    EXPECT_EQ(arrived, 100u);
    EXPECT_EQ(stream.asked.size(), 2u);
  }
}

TEST(ReadInto, LeavesTheNextFrameInPlaceOnARealPipe) {
  Pipe pipe;
  std::string stream = harness::frame("first") + harness::frame("second!");
  ASSERT_EQ(write(pipe.writeEnd, stream.data(), stream.size()),
            static_cast<ssize_t>(stream.size()));
  DescriptorStream source(pipe.readEnd);
  for (std::string expected : {"first", "second!"}) {
    uint8_t prefix[4];
    ASSERT_TRUE(readInto(prefix, 4, source));
    uint32_t length = decodeLengthPrefix(prefix);
    ASSERT_EQ(length, expected.size());
    std::string payload(length, '\0');
    ASSERT_TRUE(readInto(reinterpret_cast<uint8_t*>(payload.data()), length, source));
    EXPECT_EQ(payload, expected);
  }
}

TEST(WriteAll, ContinuesShortWritesAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<int64_t> results;
    std::vector<size_t> expectedAsks;
    std::string expectedBytes;
    std::error_code expectedStop;  // empty when all went out
  };
  const std::string data = "0123456789";
  const std::error_code ended = Condition::ended;
  const Case cases[] = {
      {"whole in one write", {}, {10}, data, {}},
      {"continued from the first byte not written", {4, 3, 3}, {10, 6, 3}, data, {}},
      {"a write of 0 stops for good", {4, 0, 6}, {10, 6}, "0123", ended},
      {"a failed write stops for good", {-1, 10}, {10}, "", scriptedError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream stream(c.results);
    size_t written = 99;
    Result<> result =
        writeAll({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, stream, &written);
    EXPECT_EQ(result.ok(), !c.expectedStop);
    if (!result) {
      EXPECT_EQ(result.problem().code, c.expectedStop);
    }
    EXPECT_EQ(written, c.expectedBytes.size()) << "the bytes written before it stopped";
    EXPECT_EQ(stream.asked, c.expectedAsks);
    EXPECT_EQ(stream.written, c.expectedBytes);
  }
}

TEST(WriteAll, MakesNoCallForAnEmptyOrNullRange) {
  ScriptedStream stream({});
  const uint8_t byte = 1;
  EXPECT_TRUE(writeAll({&byte, 0}, stream));
  EXPECT_TRUE(writeAll({static_cast<const uint8_t*>(nullptr), 0}, stream));
  EXPECT_TRUE(stream.asked.empty());
}

// A stream that counts the writes it passes on to a real descriptor.
class CountingStream final : public ByteStream {
 public:
  explicit CountingStream(int fd) : inner_(fd) {}
  Result<size_t> readSome(uint8_t* into, size_t count) override {
    return inner_.readSome(into, count);
  }
  Result<size_t> writeSome(const uint8_t* from, size_t count) override {
    writeSizes.push_back(count);
    return inner_.writeSome(from, count);
  }
  std::vector<size_t> writeSizes;

 private:
  DescriptorStream inner_;
};

TEST(WriteFrame, WritesPrefixAndPayloadInOneCallOnARealSocket) {
  struct Case {
    const char* name;
    std::string payload;
    std::string expectedPrefix;
  };
  const Case cases[] = {
      {"abc", "abc", std::string("\x03\x00\x00\x00", 4)},
      {"300 bytes", patternPayload(300), std::string("\x2c\x01\x00\x00", 4)},
      {"largest frame", patternPayload(maxFrameBytes), std::string("\x00\x00\x10\x00", 4)},
      {"empty payload, prefix only", "", std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::string received;
    std::thread reader([&] { received = harness::readToEnd(fds[1]); });

    CountingStream stream(fds[0]);
    EXPECT_TRUE(
        writeFrame({reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size()}, stream));
    close(fds[0]);
    reader.join();
    close(fds[1]);

    EXPECT_EQ(received.size(), c.payload.size() + 4);
    EXPECT_EQ(received.substr(0, 4), c.expectedPrefix);
    EXPECT_TRUE(received.substr(4) == c.payload);
    ASSERT_FALSE(stream.writeSizes.empty());
    EXPECT_EQ(stream.writeSizes.front(), c.payload.size() + 4)
        << "prefix and payload go out together";
  }
}

// A signal that lands while a read or write waits interrupts it (EINTR) when its handler was
// installed without SA_RESTART, as a library or a debugger may do. The call is made again: an
// interruption is neither the end of the input nor a failure.
TEST(DescriptorStream, RetriesCallsThatASignalInterrupts) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

  Pipe pipe;
  const pthread_t waiter = pthread_self();
  std::atomic<bool> done = false;
  // Signals the waiting thread again and again for a while, then lets its call complete.
  std::thread interrupter([&] {
    for (int i = 0; i < 20 && !done; ++i) {
      pthread_kill(waiter, SIGUSR1);
      usleep(5000);
    }
    EXPECT_EQ(write(pipe.writeEnd, "x", 1), 1);
  });
  DescriptorStream source(pipe.readEnd);
  uint8_t byte = 0;
  Result<size_t> got = source.readSome(&byte, 1);
  ASSERT_TRUE(got) << got.problem().code.message();
  EXPECT_EQ(*got, 1u);
  EXPECT_EQ(byte, 'x');
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &saved, nullptr);
}

// What each call came to, from the system's own answer at the time: the end, or the failure
// with errno's value then, which no later call can change.
TEST(DescriptorStream, ReportsTheEndAndFailuresWithTheSystemsReason) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
  struct Case {
    const char* name;
    bool write;
    std::error_code expectedStop;
  };
  const Case cases[] = {
      {"read at the end of a pipe", false, Condition::ended},
      {"write to a pipe whose reader has gone", true, {EPIPE, std::system_category()}},
      {"read from a write-only descriptor", false, {EBADF, std::system_category()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    int fd = -1;
    if (c.expectedStop.value() == EBADF) {
      fd = pipe.writeEnd;
    } else if (c.write) {
      close(pipe.readEnd);
      pipe.readEnd = -1;
      fd = pipe.writeEnd;
    } else {
      pipe.closeWriteEnd();
      fd = pipe.readEnd;
    }
    DescriptorStream stream(fd);
    uint8_t byte = 'x';
    Result<size_t> result = c.write ? stream.writeSome(&byte, 1) : stream.readSome(&byte, 1);
    errno = 0;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.problem().code, c.expectedStop);
    EXPECT_EQ(result.words(), "");
    if (c.expectedStop.category() == std::system_category()) {
      EXPECT_EQ(result.problem().code.message(), std::strerror(c.expectedStop.value()));
    }
  }
  sigaction(SIGPIPE, &saved, nullptr);
}

TEST(LengthPrefix, DecodesUnsignedLittleEndianAndAcceptsOneToOneMebibyte) {
  struct Case {
    const char* name;
    uint8_t bytes[4];
    int64_t length;
    bool accepted;
  };
  const Case cases[] = {
      {"smallest", {0x01, 0x00, 0x00, 0x00}, 1, true},
      {"largest", {0x00, 0x00, 0x10, 0x00}, 1048576, true},
      {"one over", {0x01, 0x00, 0x10, 0x00}, 1048577, false},
      {"zero", {0x00, 0x00, 0x00, 0x00}, 0, false},
      {"all ones is not -1", {0xff, 0xff, 0xff, 0xff}, 4294967295, false},
      {"top bit set", {0x00, 0x00, 0x00, 0x80}, 2147483648, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t length = decodeLengthPrefix(c.bytes);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(isAcceptedLength(length), c.accepted);
    uint8_t encoded[4];
    encodeLengthPrefix(static_cast<uint32_t>(c.length), encoded);
    EXPECT_EQ(std::memcmp(encoded, c.bytes, 4), 0);
  }
}

}  // namespace
