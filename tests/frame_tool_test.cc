// velmor-frame: lines to frames, frames to lines, and refused and cut input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/tool_process.h"

namespace {

using namespace harness;
using namespace tools_test;

struct EncodeCase {
  const char* name;
  std::string lines;
  std::string frames;
};

TEST(FrameTool, EncodesEachLineAndDecodesItBack) {
  const std::string longLine(200000, 'y');
  const std::string binary("\x01\xff\x00\r\t\x7f", 6);  // a carriage return stays in the payload
  const EncodeCase cases[] = {
      {"one line", "{\"ping\":1}\n", frame("{\"ping\":1}")},
      {"last line without newline", "a\nbc", frame("a") + frame("bc")},
      {"non-ASCII and binary", "Grüße 東京\n" + binary + "\n", frame("Grüße 東京") + frame(binary)},
      {"a line longer than a read", longLine + "\nz\n", frame(longLine) + frame("z")},
      {"no input", "", ""},
  };
  for (const EncodeCase& test : cases) {
    SCOPED_TRACE(test.name);
    ToolRun encoded = runTool(framePath(), {"encode", "--hold", "0"}, test.lines);
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_TRUE(encoded.out == test.frames) << "encoded " << encoded.out.size() << " bytes";

    ToolRun decoded = runTool(framePath(), {"decode"}, encoded.out);
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    std::string expected = test.lines;
    if (!expected.empty() && expected.back() != '\n') expected += '\n';
    EXPECT_TRUE(decoded.out == expected) << "decoded " << decoded.out.size() << " bytes";
  }
}

// In `encode | velmor-bridge | decode` only the bridge's end says that its answer has gone out:
// the encoder holds a pipe open after its input ends until its reader has gone, however long
// that takes, and never longer, whatever --hold allows.
TEST(FrameTool, EncodeHoldsItsOutputPipeUntilTheReaderEnds) {
  const std::vector<std::string> commands[] = {
      {framePath(), "encode"},
      {framePath(), "encode", "--hold", "3600"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.back());
    int input[2], output[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    pid_t encoder = spawnProgram(command, {"PATH=/usr/bin:/bin"}, input[0], output[1], 2);
    ASSERT_GT(encoder, 0);
    close(input[0]);
    close(output[1]);
    ASSERT_TRUE(writeBytes(input[1], "{\"ping\":1}\n"));
    close(input[1]);
    EXPECT_EQ(readBytes(output[0], frame("{\"ping\":1}").size()), frame("{\"ping\":1}"));
    EXPECT_EQ(waitForExitOf(encoder, 0ms), std::nullopt) << "ended with its reader still there";
    close(output[0]);
    EXPECT_EQ(waitForExitOf(encoder, 10000ms), std::optional<int>(0));
  }
}

// Into a file there is no reader to wait for: the encoder ends with its input.
TEST(FrameTool, EncodeIntoAFileEndsWithItsInput) {
  TempHome folder("frame");
  const std::string path = folder.path() + "/frames";
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  pid_t encoder = spawnProgram({framePath(), "encode"}, {"PATH=/usr/bin:/bin"}, input[0], file, 2);
  ASSERT_GT(encoder, 0);
  close(input[0]);
  close(file);
  ASSERT_TRUE(writeBytes(input[1], "a\n"));
  close(input[1]);
  EXPECT_EQ(waitForExitOf(encoder, 10000ms), std::optional<int>(0));
  EXPECT_EQ(readFile(path), frame("a"));
}

struct BadInputCase {
  const char* name;
  std::string frames;
  std::string message;
};

TEST(FrameTool, RefusedOrCutInputEndsWithStatus1AfterTheGoodFrames) {
  const std::string good = frame("one") + frame("two");
  const BadInputCase cases[] = {
      {"length 0", good + lengthPrefix(0),
       "velmor-frame: refused frame length 0 at frame 3"},
      {"length above 1 MiB", good + lengthPrefix(1048577) + "x",
       "velmor-frame: refused frame length 1048577 at frame 3"},
      {"cut in the length", good + lengthPrefix(5).substr(0, 2),
       "velmor-frame: input ends inside frame 3 (got 2 of 4 length bytes)"},
      {"cut in the payload", good + lengthPrefix(100) + std::string(50, 'x'),
       "velmor-frame: input ends inside frame 3 (got 50 of 100 payload bytes)"},
  };
  for (const BadInputCase& test : cases) {
    SCOPED_TRACE(test.name);
    ToolRun run = runTool(framePath(), {"decode"}, test.frames);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "one\ntwo\n");
    EXPECT_TRUE(run.err.starts_with(test.message)) << run.err;
  }
  // The largest accepted frame goes through.
  const std::string largest = patternPayload(1048576, 3);
  ToolRun run = runTool(framePath(), {"decode"}, frame(largest));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == largest + "\n");
}

}  // namespace
