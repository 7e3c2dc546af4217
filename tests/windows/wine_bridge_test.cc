// The Windows programs of the build under test, run under Wine as a browser runs the bridge: with
// pipes for its standard streams, against velmor-companion.exe serving the per-user pipe. One
// pipe name serves the whole Wine prefix, so these tests run one at a time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/bridge_harness.h"
#include "windows/wine_harness.h"

namespace {

using namespace harness;
using namespace wine;

const std::string appPathsLaunchLine =
    "[VelmorBridge] Velmor was not running; asked Velmor.exe to start it\n";
const std::string noAppPathsLine =
    "[VelmorBridge] Could not start Velmor.exe: no App Paths entry names it "
    "(Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Velmor.exe under "
    "HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE)\n";

// Bytes that Windows' text mode would change or stop at, in payloads and in length prefixes:
// 10 is 0A 00 00 00, 26 is 1A 00 00 00, 2573 is 0D 0A 00 00.
std::string textModeBytes() {
  return std::string("\x0A\x0D\x1A\x00\r\n\x1A", 7);
}

TEST(WindowsBridge, CarriesFramesUnchangedBothWaysThroughThePipe) {
  struct Case {
    const char* name;
    std::vector<std::string> payloads;
    size_t pieceBytes;  // written in pieces of this many bytes; 0 for all at once
  };
  const Case cases[] = {
      {"1 byte", {"x"}, 0},
      {"text-mode bytes", {textModeBytes(), patternPayload(10), patternPayload(26)}, 0},
      {"a prefix of 0D 0A", {patternPayload(2573)}, 0},
      {"largest frame", {patternPayload(1048576)}, 0},
      {"several frames in one write", {"a", patternPayload(300), patternPayload(70000), "b"}, 0},
      {"one frame a byte at a time", {textModeBytes()}, 1},
      {"frames split across writes", {patternPayload(300), patternPayload(5000)}, 1001},
  };
  Companion app;
  // The per-user pipe: its name ends in the user's SID.
  EXPECT_TRUE(app.firstLine().starts_with(
      "velmor-companion: listening on \\\\.\\pipe\\Velmor.bridge.S-1-5-"))
      << app.firstLine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream;
    for (const std::string& payload : c.payloads) stream += frame(payload);
    // As a browser starts it on Windows: an origin and the parent window, both ignored.
    Bridge bridge({"chrome-extension://ldfideoggalmmmcjfbmgpnpggbpinoae/", "--parent-window=0"});
    std::thread writer([&] {
      size_t piece = c.pieceBytes == 0 ? stream.size() : c.pieceBytes;
      for (size_t at = 0; at < stream.size(); at += piece) {
        writeBytes(bridge.input(), stream.substr(at, piece));
        if (c.pieceBytes != 0) usleep(200);
      }
    });
    std::string echoed = readBytes(bridge.output(), stream.size(), 30000ms);
    writer.join();
    EXPECT_EQ(echoed.size(), stream.size());
    EXPECT_TRUE(echoed == stream) << "the relayed bytes differ";
    bridge.closeInput();
    EXPECT_EQ(bridge.waitForExit(), std::optional<int>(0));
    EXPECT_EQ(bridge.errorText(), "");
  }
}

TEST(WindowsBridge, RefusedLengthIsLoggedAndNothingForwardedFromEitherSide) {
  TempHome home("wine-refusals");
  for (bool fromHost : {true, false}) {
    for (uint32_t length : {0u, 1048577u, 0xFFFFFFFFu}) {
      SCOPED_TRACE((fromHost ? "from the host, length " : "from the app, length ") +
                   std::to_string(length));
      const std::string record = home.path() + "/record";
      const std::string sent = home.path() + "/sent";
      unlink(record.c_str());
      std::string bad = lengthPrefix(length) + "xyz";
      {
        std::FILE* file = std::fopen(sent.c_str(), "wb");
        std::fwrite(bad.data(), 1, bad.size(), file);
        std::fclose(file);
      }
      std::vector<std::string> arguments = {"--no-echo", "--record", windowsPath(record),
                                            "--connections", "1"};
      if (!fromHost) arguments.insert(arguments.end(), {"--send", windowsPath(sent)});
      Companion app(arguments);
      Bridge bridge;
      if (fromHost) writeBytes(bridge.input(), frame("ok") + bad);
      EXPECT_EQ(bridge.waitForExit(), std::optional<int>(0));
      EXPECT_EQ(bridge.errorText(),
                "[VelmorBridge] Rejecting frame of " + std::to_string(length) + " bytes\n");
      bridge.closeInput();
      EXPECT_EQ(app.waitForExit(), std::optional<int>(0)) << "the bridge's end closes the pipe";
      EXPECT_EQ(readFile(record), fromHost ? frame("ok") : "") << "only whole, accepted frames";
      EXPECT_TRUE(seesEnd(bridge.output(), 5000ms));
    }
  }
}

// Either side's end ends the bridge at once, with status 0 and nothing logged, while the other
// side is silent; what the ended side left cut short is not forwarded.
TEST(WindowsBridge, EitherSidesEndEndsTheBridge) {
  struct Case {
    const char* name;
    std::vector<std::string> appArguments;
    bool hostEnds;
  };
  const Case cases[] = {
      {"the app closes at once", {"--stop-after", "0"}, false},
      {"the app closes inside a frame", {"--close-mid-frame"}, false},
      {"the host closes its input", {"--no-echo"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Companion app(c.appArguments);
    Bridge bridge;
    if (c.hostEnds) {
      writeBytes(bridge.input(), frame("last") + lengthPrefix(100) + "cut");
      bridge.closeInput();
    }
    EXPECT_EQ(bridge.waitForExit(10000ms), std::optional<int>(0));
    EXPECT_EQ(bridge.errorText(), "");
    EXPECT_TRUE(seesEnd(bridge.output(), 5000ms)) << "nothing of a cut frame is forwarded";
  }
}

// No app: the launch once, after the first attempt, then the reply after about 3 seconds and
// status 1. The app is found through App Paths, the machine's (HKEY_LOCAL_MACHINE, the only hive
// Wine's own shell reads it from) or the user's, and started with no arguments; without an entry
// the launch line is followed by why nothing could start; a build's own launch command is started
// with its arguments as they were given, however they must be quoted.
TEST(WindowsBridge, AbsentAppIsStartedOnceThenTheHostIsAnswered) {
  TempHome home("wine-launch");
  const std::string launchLog = home.path() + "/launches";
  struct Case {
    const char* name;
    std::string hive;  // where the App Paths entry is; empty for nowhere
    std::string program;
    std::string errors;
    std::string launches;
  };
  const Case cases[] = {
      {"the machine's App Paths entry", "HKLM", programPath("velmor-bridge"),
       appPathsLaunchLine + unreachableLine, "args= console=none\n"},
      {"the user's App Paths entry", "HKCU", programPath("velmor-bridge"),
       appPathsLaunchLine + unreachableLine, "args= console=none\n"},
      {"no App Paths entry", "", programPath("velmor-bridge"),
       appPathsLaunchLine + noAppPathsLine + unreachableLine, ""},
      {"the build's own command", "", testDoublePath("velmor-bridge-launch-command"),
       "[VelmorBridge] Velmor was not running; asked velmor-fake-launcher.exe to start it\n" +
           unreachableLine,
       "args=two words|say \"hi\"|C:\\my dir\\| console=none\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<AppPathsEntry> entry;
    if (!c.hive.empty()) entry.emplace(windowsPath(testDoublePath("velmor-fake-launcher")), c.hive);
    auto started = Clock::now();
    Bridge bridge({}, {"VELMOR_FAKE_LAUNCH_LOG=" + windowsPath(launchLog)}, c.program);
    writeBytes(bridge.input(), frame("{\"id\":1}"));
    EXPECT_EQ(readToEnd(bridge.output(), 20000ms), unavailableReply);
    EXPECT_EQ(bridge.waitForExit(), std::optional<int>(1));
    double elapsed = secondsSince(started);
    EXPECT_GE(elapsed, 2.9) << "12 pauses of 250 ms";
    EXPECT_LT(elapsed, 8.0);
    EXPECT_EQ(bridge.errorText(), c.errors);
    // Started with no console, and never waited for.
    EXPECT_EQ(readFile(launchLog), c.launches);
    unlink(launchLog.c_str());
  }
}

// The program that App Paths names hands over to the app, which the next attempts reach.
TEST(WindowsBridge, AppStartedThroughAppPathsIsReached) {
  AppPathsEntry entry(windowsPath(testDoublePath("velmor-fake-launcher")));
  const std::string companion =
      "\"" + windowsPath(programPath("velmor-companion")) + "\" --connections 1";
  Bridge bridge({}, {"VELMOR_FAKE_LAUNCH_RUN=" + companion});
  const std::string request = frame("{\"hello\":\"app\"}");
  writeBytes(bridge.input(), request);
  EXPECT_EQ(readBytes(bridge.output(), request.size(), 20000ms), request) << "the app echoes";
  bridge.closeInput();
  EXPECT_EQ(bridge.waitForExit(), std::optional<int>(0));
  EXPECT_EQ(bridge.errorText().substr(0, appPathsLaunchLine.size()), appPathsLaunchLine);
}

// The bridge trusts a pipe by its owner, fixed when its first instance was made: one of its own
// user's is used, whoever serves it; one owned by anyone else is refused, with the refusal logged
// once and the host answered as when no app runs, and none of the host's frames reaches it. Wine
// lets a program name any owner, so that SIDs of others stand for other users' pipes (on Windows
// only that user, or an administrator, can make a pipe owned by that user).
TEST(WindowsBridge, TrustsThePipeOnlyWhenItsOwnerIsTheBridgesUser) {
  TempHome home("wine-owner");
  const std::string record = home.path() + "/record";
  struct Case {
    const char* name;
    std::string owner;  // "self" for the bridge's own user
    bool trusted;
  };
  const Case cases[] = {
      {"this user's", "self", true},
      {"another user's", "S-1-5-21-0-0-0-1001", false},
      {"the administrators' group's, as an elevated process makes it by default", "S-1-5-32-544",
       false},
  };
  const std::string request = frame("{\"secret\":1}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(record.c_str());
    Companion pipe({c.owner, windowsPath(record)}, testDoublePath("velmor-foreign-pipe"));
    Bridge bridge;
    writeBytes(bridge.input(), request);
    if (c.trusted) {
      EXPECT_EQ(readBytes(bridge.output(), request.size(), 20000ms), request);
      bridge.closeInput();
      EXPECT_EQ(bridge.waitForExit(), std::optional<int>(0));
      EXPECT_EQ(bridge.errorText(), "");
    } else {
      EXPECT_EQ(readToEnd(bridge.output(), 20000ms), unavailableReply);
      EXPECT_EQ(bridge.waitForExit(), std::optional<int>(1));
      EXPECT_EQ(bridge.errorText(), "[VelmorBridge] Refusing bridge pipe served by another user\n" +
                                        appPathsLaunchLine + noAppPathsLine + unreachableLine);
      EXPECT_EQ(readFile(record), "") << "the host's frames reached another user's pipe";
    }
  }
}

// Read from a file, as `velmor-bridge < requests` in Command Prompt gives it, the host's input ends
// where the file does: a read of 0 bytes from a file is its end (from a pipe it is a write of 0
// bytes at the other end, and the bridge reads on).
TEST(WindowsBridge, AFileAsInputEndsAtItsEnd) {
  TempHome home("wine-file-input");
  const std::string requests = home.path() + "/requests";
  const std::string record = home.path() + "/record";
  const std::string request = frame("{\"from\":\"a file\"}");
  {
    std::FILE* file = std::fopen(requests.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(request.data(), 1, request.size(), file);
    std::fclose(file);
  }
  Companion app({"--no-echo", "--record", windowsPath(record), "--connections", "1"});
  ProgramRun run = runProgram(
      "cmd", {"/c", windowsPath(programPath("velmor-bridge")) + " < " + windowsPath(requests)}, {},
      30000ms);
  EXPECT_EQ(run.status, std::optional<int>(0)) << run.out << run.err;
  EXPECT_EQ(app.waitForExit(), std::optional<int>(0)) << "the bridge's end closes the pipe";
  EXPECT_EQ(readFile(record), request);
}

// Every instance of the pipe is taken (an app busy with another bridge, or frozen): each attempt
// waits at most one pause for an instance, and that wait counts toward the pause, so the host
// is answered after about 3 seconds rather than never.
TEST(WindowsBridge, BusyPipeIsGivenUpInAboutThreeSeconds) {
  TempHome home("wine-busy");
  const std::string record = home.path() + "/record";
  Companion app({"--no-echo", "--connections", "1", "--record", windowsPath(record)});
  Bridge first;
  writeBytes(first.input(), frame("first"));
  ASSERT_TRUE(fileComesToHold(record, frame("first"))) << "taken in by the app's one instance";

  auto started = Clock::now();
  Bridge second;
  EXPECT_EQ(readToEnd(second.output(), 20000ms), unavailableReply);
  EXPECT_EQ(second.waitForExit(), std::optional<int>(1));
  double elapsed = secondsSince(started);
  EXPECT_GE(elapsed, 2.9);
  EXPECT_LT(elapsed, 6.0) << "each attempt's wait must count toward its pause";
  std::string errors = second.errorText();
  EXPECT_TRUE(errors.starts_with(appPathsLaunchLine)) << errors;
  EXPECT_TRUE(errors.ends_with(unreachableLine)) << errors;

  first.closeInput();
  EXPECT_EQ(first.waitForExit(), std::optional<int>(0));
  EXPECT_EQ(app.waitForExit(), std::optional<int>(0));
}

// Lines to frames and back, byte for byte, whatever Windows' text mode would make of them.
TEST(WindowsFrameTool, EncodesAndDecodesBytesAsTheyAre) {
  const std::string lines = std::string("a\rb\x1a", 4) + "\n" + "{\"x\":1}\n";
  ProgramRun encoded = runProgram(programPath("velmor-frame"), {"encode", "--hold", "0"}, lines);
  EXPECT_EQ(encoded.status, std::optional<int>(0)) << encoded.err;
  EXPECT_EQ(encoded.out, frame(std::string("a\rb\x1a", 4)) + frame("{\"x\":1}"));
  ProgramRun decoded = runProgram(programPath("velmor-frame"), {"decode"}, encoded.out);
  EXPECT_EQ(decoded.status, std::optional<int>(0)) << decoded.err;
  EXPECT_EQ(decoded.out, lines);
}

}  // namespace
