// velmor-frame: lines to frames, frames to lines, and refused and cut input.

#include <gtest/gtest.h>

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
