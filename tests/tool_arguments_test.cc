// Both helper programs name a bad argument, show their usage and end with status 2; --help and
// --version answer with status 0.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/tool_process.h"
#include "velmor_version.h"

namespace {

using namespace tools_test;

struct ArgumentCase {
  std::string program;
  std::vector<std::string> arguments;
  std::string problem;  // the first line of standard error
};

TEST(ToolArguments, BadArgumentsAreNamedWithUsageAndStatus2) {
  const std::string companion = companionPath();
  const std::string frame = framePath();
  const ArgumentCase cases[] = {
      {companion, {"--bogus"}, "velmor-companion: unknown argument '--bogus'"},
      {companion, {"--socket"}, "velmor-companion: --socket needs a value"},
      {companion, {"--no-echo", "extra"}, "velmor-companion: unknown argument 'extra'"},
      {companion,
       {"--stop-after", "two"},
       "velmor-companion: --stop-after needs a whole number of at least 0, not 'two'"},
      {companion,
       {"--connections", "0"},
       "velmor-companion: --connections needs a whole number of at least 1, not '0'"},
      {frame, {}, "velmor-frame: missing mode: encode or decode"},
      {frame, {"recode"}, "velmor-frame: unknown mode 'recode' (encode or decode)"},
      {frame, {"encode", "--pretty"}, "velmor-frame: unknown encode option '--pretty'"},
      {frame,
       {"encode", "--hold", "soon"},
       "velmor-frame: --hold needs a number of seconds from 0 to 3600, not 'soon'"},
      {frame, {"decode", "--pretty"}, "velmor-frame: unknown decode option '--pretty'"},
      {frame, {"encode", "--hold", "0", "extra"}, "velmor-frame: unknown encode option 'extra'"},
  };
  for (const ArgumentCase& test : cases) {
    SCOPED_TRACE(test.problem);
    ToolRun run = runTool(test.program, test.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), test.problem);
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
}

TEST(ToolArguments, HelpShowsUsageWithStatus0) {
  for (const std::string& program : {companionPath(), framePath()}) {
    SCOPED_TRACE(program);
    ToolRun run = runTool(program, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("usage:")) << run.out;
  }
}

TEST(ToolArguments, VersionIsTheProjectsWithStatus0) {
  const std::pair<std::string, std::string> cases[] = {
      {companionPath(), "velmor-companion"},
      {framePath(), "velmor-frame"},
  };
  for (const auto& [program, name] : cases) {
    SCOPED_TRACE(name);
    ToolRun run = runTool(program, {"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, name + " " + velmor::velmorVersion + "\n");
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
