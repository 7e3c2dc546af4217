// The quoting of the words of a printed command, one function per shell, over a table of hostile
// words: each that the shell can be given comes back from the real sh as the one word it was, and
// runs nothing; each that it cannot has no quoting at all. Command Prompt's table runs through
// Wine's cmd in tests/windows.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "register/doctor/command_words.h"
#include "support/bridge_harness.h"
#include "support/hostile_words.h"
#include "support/tool_process.h"

using namespace velmor;
using namespace velmor::registration;

namespace {

TEST(CommandWords, EachWordIsOneWordToShOrNoneAtAll) {
  harness::TempHome folder("command-words");
  for (const HostileWord& c : hostileWords()) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> word = shellWord(c.word);
    ASSERT_EQ(word.has_value(), c.safeInShell) << *word;
    if (!word) continue;
    // As pasted into a terminal: the line, then a newline.
    tools_test::ToolRun run = tools_test::runTool(
        "/bin/sh", {"-c", "cd " + *shellWord(folder.path()) + " && printf '[%s]' " + *word + "\n"});
    EXPECT_EQ(run.status, std::optional<int>(0)) << run.err;
    EXPECT_EQ(run.out, "[" + c.word + "]") << *word;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << *word;
  }
}

// What Command Prompt can be given, decided here; tests/windows runs it through Wine's cmd.
TEST(CommandWords, CommandPromptIsGivenNoWordWithAQuoteAPercentOrAnExclamationMark) {
  for (const HostileWord& c : hostileWords()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(promptWord(c.word).has_value(), c.safeInPrompt);
  }
  EXPECT_EQ(promptWord("C:\\Program Files\\Velmor\\velmor-register.exe"),
            "\"C:\\Program Files\\Velmor\\velmor-register.exe\"");
  EXPECT_EQ(promptWord("C:\\Velmor\\velmor-register.exe"), "C:\\Velmor\\velmor-register.exe");
  // A program reads \" as a quote: the backslashes before the closing one are doubled.
  EXPECT_EQ(promptWord("C:\\Velmor & Co\\"), "\"C:\\Velmor & Co\\\\\"");
  EXPECT_EQ(commandWord(velmor::platform::System::windows, "a b"), "\"a b\"");
  EXPECT_EQ(commandWord(velmor::platform::System::linuxOs, "a b"), "'a b'");
}

}  // namespace
