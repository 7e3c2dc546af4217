// velmor-app on Windows: its portable tests (tests/app/app_portable_test.cc), built against
// velmor-app.dll, run under Wine on a pipe of their own. What Wine cannot show (another user,
// FILE_FLAG_FIRST_PIPE_INSTANCE, the serialised synchronous calls) is in docs/windows.md.

#include <gtest/gtest.h>

#include "wine_harness.h"

namespace {

using namespace wine;

TEST(WineApp, PortableTestsPassAgainstTheDll) {
  ProgramRun run = runProgram(testDoublePath("velmor-app-portable-tests"),
                              {"\\\\.\\pipe\\Velmor.app-portable-tests"}, {}, 120000ms);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("0 failed"), std::string::npos) << run.out << run.err;
}

// The C echo app of examples/app, built against velmor-app.dll and listening where the bridge
// looks (velmor_listen(NULL, ...)): what an app developer writes, reached by the real bridge.
TEST(WineApp, EchoExampleOnTheDllAnswersThroughTheBridge) {
  Companion app({}, testDoublePath("velmor-echo-app"));
  ASSERT_TRUE(app.firstLine().starts_with("echo-app: listening on \\\\.\\pipe\\Velmor.bridge.S-"))
      << app.firstLine();
  Bridge bridge;
  const std::string request =
      harness::frame("{\"ping\":1}") + harness::frame(std::string(100000, 'x'));
  ASSERT_TRUE(harness::writeBytes(bridge.input(), request));
  EXPECT_EQ(harness::readBytes(bridge.output(), request.size()), request);
  bridge.closeInput();
  EXPECT_EQ(bridge.waitForExit(), 0) << bridge.errorText();
}

}  // namespace
