#include "bridge/frame_codec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/constants.h"
#include "support/bridge_harness.h"

namespace {

using harness::patternPayload;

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

std::string asString(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// Swaps the codec's system calls for scripted ones for the life of the object, recording the
// byte count of every call. Each scripted result caps what one call transfers; -1 fails it.
class ScriptedCalls {
 public:
  explicit ScriptedCalls(std::vector<ssize_t> results) : saved_(codecSystemCalls) {
    script = std::move(results);
    asked.clear();
    writtenBytes.clear();
    codecSystemCalls = {scriptedRead, scriptedWrite};
  }
  ~ScriptedCalls() { codecSystemCalls = saved_; }

  static inline std::vector<ssize_t> script;
  static inline std::vector<size_t> asked;
  static inline std::string writtenBytes;

 private:
  static ssize_t next(size_t count) {
    asked.push_back(count);
    size_t index = asked.size() - 1;
    ssize_t cap = index < script.size() ? script[index] : static_cast<ssize_t>(count);
    return cap < 0 ? -1 : std::min(cap, static_cast<ssize_t>(count));
  }
  static ssize_t scriptedRead(int, void* buffer, size_t count) {
    ssize_t result = next(count);
    if (result > 0) std::memset(buffer, 'r', static_cast<size_t>(result));
    return result;
  }
  static ssize_t scriptedWrite(int, const void* buffer, size_t count) {
    ssize_t result = next(count);
    if (result > 0) writtenBytes.append(static_cast<const char*>(buffer), static_cast<size_t>(result));
    return result;
  }

  CodecSystemCalls saved_;
};

TEST(ReadExactly, CountZeroGivesEmptyBufferWithoutReading) {
  ScriptedCalls calls({});
  std::optional<ByteBuffer> result = readExactly(0, 99);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(ScriptedCalls::asked.empty());
}

TEST(ReadExactly, AsksForAtMostOneChunkAndNeverPastTheCount) {
  struct Case {
    const char* name;
    int64_t count;
    std::vector<ssize_t> delivered;  // what each read call hands back at most
    std::vector<size_t> expectedAsks;
  };
  std::vector<size_t> sixteenChunks(16, 65536);
  const Case cases[] = {
      {"prefix whole", 4, {}, {4}},
      {"prefix in two short reads", 4, {1, 3}, {4, 3}},
      {"one chunk exactly", 65536, {}, {65536}},
      {"one byte over a chunk", 65537, {}, {65536, 1}},
      {"short reads ask for what is missing", 70000, {1000, 65536, 10}, {65536, 65536, 3464, 3454}},
      {"largest frame", maxFrameBytes, {}, sixteenChunks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCalls calls(c.delivered);
    std::optional<ByteBuffer> result = readExactly(c.count, 3);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->size(), static_cast<size_t>(c.count));
    EXPECT_EQ(ScriptedCalls::asked, c.expectedAsks);
  }
}

TEST(ReadExactly, GivesNoneWhenInputEndsOrFails) {
  {
    SCOPED_TRACE("end after 2 of 4 bytes, on a real pipe");
    Pipe pipe;
    ASSERT_EQ(write(pipe.writeEnd, "ab", 2), 2);
    pipe.closeWriteEnd();
    EXPECT_FALSE(readExactly(4, pipe.readEnd).has_value());
    EXPECT_FALSE(readExactly(1, pipe.readEnd).has_value()) << "the 2 bytes are consumed";
  }
  {
    SCOPED_TRACE("a descriptor that reports an error");
    int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_FALSE(readExactly(4, folder).has_value());
    close(folder);
  }
  {
    SCOPED_TRACE("a failed read after some bytes arrived");
    ScriptedCalls calls({100, -1});
    EXPECT_FALSE(readExactly(1000, 3).has_value());
    EXPECT_EQ(ScriptedCalls::asked.size(), 2u);
  }
}

TEST(ReadExactly, LeavesTheNextFrameInPlaceOnARealPipe) {
  Pipe pipe;
  std::string stream = harness::frame("first") + harness::frame("second!");
  ASSERT_EQ(write(pipe.writeEnd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  for (std::string expected : {"first", "second!"}) {
    std::optional<ByteBuffer> prefix = readExactly(4, pipe.readEnd);
    ASSERT_TRUE(prefix.has_value());
    uint32_t length = decodeLengthPrefix(prefix->data());
    ASSERT_EQ(length, expected.size());
    std::optional<ByteBuffer> payload = readExactly(length, pipe.readEnd);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(asString(*payload), expected);
  }
}

TEST(WriteAll, ContinuesShortWritesAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<ssize_t> results;
    std::vector<size_t> expectedAsks;
    bool expectedOk;
    std::string expectedBytes;
  };
  const std::string data = "0123456789";
  const Case cases[] = {
      {"whole in one write", {}, {10}, true, data},
      {"continued from the first byte not written", {4, 3, 3}, {10, 6, 3}, true, data},
      {"a write of 0 stops for good", {4, 0, 6}, {10, 6}, false, "0123"},
      {"a failed write stops for good", {-1, 10}, {10}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCalls calls(c.results);
    bool ok = writeAll({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, 3);
    EXPECT_EQ(ok, c.expectedOk);
    EXPECT_EQ(ScriptedCalls::asked, c.expectedAsks);
    EXPECT_EQ(ScriptedCalls::writtenBytes, c.expectedBytes);
  }
}

TEST(WriteAll, MakesNoCallForAnEmptyOrNullRange) {
  ScriptedCalls calls({});
  const uint8_t byte = 1;
  EXPECT_TRUE(writeAll({&byte, 0}, 3));
  EXPECT_TRUE(writeAll({static_cast<const uint8_t*>(nullptr), 0}, 3));
  EXPECT_TRUE(ScriptedCalls::asked.empty());
}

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

    std::vector<size_t> writeSizes;
    static std::vector<size_t>* sizes;
    sizes = &writeSizes;
    CodecSystemCalls saved = codecSystemCalls;
    codecSystemCalls.write = [](int fd, const void* buffer, size_t count) {
      sizes->push_back(count);
      return ::write(fd, buffer, count);
    };
    ByteBuffer payload(c.payload.data(), c.payload.size());
    EXPECT_TRUE(writeFrame(payload, fds[0]));
    codecSystemCalls = saved;
    close(fds[0]);
    reader.join();
    close(fds[1]);

    EXPECT_EQ(received.size(), c.payload.size() + 4);
    EXPECT_EQ(received.substr(0, 4), c.expectedPrefix);
    EXPECT_TRUE(received.substr(4) == c.payload);
    ASSERT_FALSE(writeSizes.empty());
    EXPECT_EQ(writeSizes.front(), c.payload.size() + 4) << "prefix and payload go out together";
  }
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
