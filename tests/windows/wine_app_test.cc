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

}  // namespace
