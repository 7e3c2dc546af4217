#include "bridge/bridge.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "applink/error_reply.h"
#include "bridge/relay_pump.h"
#include "common/exit_status.h"
#include "common/frame_codec.h"
#include "common/log/log_line.h"
#include "platform/platform.h"
#include "velmor_version.h"

namespace velmor {

namespace {

constexpr std::string_view notRunByHandLine =
    "velmor-bridge is started by browsers to reach the Velmor app, not by hand. To check that "
    "they can start it, run: velmor-register doctor";

// Nobody is left to tell when a person's terminal cannot take the answer.
void writeText(ByteStream& output, std::string_view text) {
  static_cast<void>(writeAll({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, output));
}

// A person's flags get a person's answer. A browser passes an origin, or a manifest path and an
// extension id, and on Windows --parent-window=N: none of those is one of these alone.
void answerFlags(std::span<const char* const> arguments, ByteStream& output) {
  if (arguments.size() != 1) return;
  std::string_view flag = arguments.front();
  if (flag == "--version") {
    writeText(output, std::string("velmor-bridge ") + velmorVersion + "\n");
    endProcess(ExitStatus::ordinary);
  }
  if (flag == "--help") {
    writeText(output,
              std::string(notRunByHandLine) + "\nusage: velmor-bridge [--version | --help]\n");
    endProcess(ExitStatus::ordinary);
  }
}

[[noreturn]] void takeUnavailablePath(ByteStream& hostOutput,
                                      std::string_view message = unavailableMessage) {
  sendErrorReply(unavailableCode, message, hostOutput);
  endProcess(ExitStatus::appUnavailable);
}

// How long a bridge that answers at once stays to take what the browser writes to it. A browser of
// the Chromium family whose first message meets a bridge already gone takes the port down with a
// write error, and drops the answer it was sent; after the 3 seconds of the usual path, that
// message has long been written.
constexpr auto browserWriteGrace = std::chrono::seconds(1);

// The unavailable path of a bridge that cannot try for long (inside a Flatpak sandbox): answers,
// then reads and drops what the browser writes until it closes the pipe or the grace is over.
[[noreturn]] void takeUnavailablePathAtOnce(ByteStream& hostInput, ByteStream& hostOutput,
                                            std::string_view message) {
  sendErrorReply(unavailableCode, message, hostOutput);
  try {
    std::thread([] {
      std::this_thread::sleep_for(browserWriteGrace);
      endProcess(ExitStatus::appUnavailable);
    }).detach();
  } catch (const std::system_error&) {
    endProcess(ExitStatus::appUnavailable);
  }
  uint8_t dropped[65536];
  while (hostInput.readSome(dropped, sizeof(dropped))) {
  }
  endProcess(ExitStatus::appUnavailable);
}

}  // namespace

void runBridge(std::span<const char* const> arguments, const BridgeSettings& settings) {
  Result<> fitStreams = platform::prepareStandardStreams();
  std::unique_ptr<ByteStream> hostInput = platform::standardInput();
  std::unique_ptr<ByteStream> hostOutput = platform::standardOutput();
  // A standard stream's number left free would be the app's socket's: nothing is connected, and
  // the host gets the reply if its output is there to take it.
  if (!fitStreams) {
    logLine(fitStreams.words());
    takeUnavailablePath(*hostOutput);
  }
  answerFlags(arguments, *hostOutput);
  // A terminal would get a binary frame printed into it, after 3 seconds of silence.
  if (platform::standardInputIsTerminal()) {
    logLine(std::string(notRunByHandLine));
    endProcess(ExitStatus::notFromBrowser);
  }

  const BridgeSite site = findBridgeSite();
  std::unique_ptr<ByteStream> app = connectToApp(settings.connect, site);
  if (!app) {
    logLine(unreachableLine(settings.connect, site));
    if (site == BridgeSite::flatpakSandbox) {
      takeUnavailablePathAtOnce(*hostInput, *hostOutput, sandboxedUnavailableMessage);
    }
    takeUnavailablePath(*hostOutput);
  }

  if (settings.hostPipeBytes > 0) platform::widenStandardPipes(settings.hostPipeBytes);
  // The worker is never joined: whichever pump ends first ends the process, and the streams it
  // uses live on this thread's stack, which is never left.
  try {
    std::thread(pumpAppToHost, std::ref(*app), std::ref(*hostOutput)).detach();
  } catch (const std::system_error& error) {
    // Out of threads (the user's process limit): without the worker no answer could come back.
    logLine("Cannot start the relay's second thread: " + error.code().message());
    takeUnavailablePath(*hostOutput);
  }
  pumpHostToApp(*hostInput, *app);
}

}  // namespace velmor
