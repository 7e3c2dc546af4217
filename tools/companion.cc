// Stands in for the desktop app: listens where the bridge connects (a socket on Linux and macOS,
// the per-user pipe on Windows) and, by default, sends every frame straight back. Tests, the demo
// and the benchmark drive the real bridge against it.
//
//   velmor-companion [--socket PATH | --pipe NAME] [--no-echo] [--record FILE]
//                    [--send-frame TEXT]... [--send FILE] [--stop-after N] [--close-mid-frame]
//                    [--connections N]
//
// When ready it prints "velmor-companion: listening on PATH" on standard output; serving the
// bridge's own endpoint on Linux, it serves the Flatpak sandboxes set up for the user beside it,
// and says so as that changes: "velmor-companion: also listening on PATH" and "... no longer
// listening on PATH" on standard output, "velmor-companion: cannot listen on PATH: WHY" on
// standard error. Each connection is served on a thread of its own. It ends with status 0 when
// asked to stop (SIGTERM or SIGINT, removing its socket; Ctrl+C on Windows) or after --connections
// N connections have ended; 1 when it cannot listen or open its files; 2 for bad arguments. It
// serves through velmor-app, as an app would; only how it is asked to stop differs between the
// systems (companion_stop_*.cc).

#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/byte_buffer.h"
#include "common/frame_codec.h"
#include "common/text/option_lookup.h"
#include "common/result.h"
#include "companion_serving.h"
#include "companion_stop.h"
#include "platform/platform.h"
#include "velmor/app.h"
#include "velmor_version.h"
namespace velmor {

namespace {

// Bytes of the frame cut short by --close-mid-frame: its prefix announces this many.
constexpr uint32_t cutFrameLength = 100;

// How long an accept waits before the companion looks again whether it was asked to stop.
constexpr int acceptTimeoutMs = 100;

// The option that names another endpoint, and what the usage text says of it.
struct EndpointOption {
  const char* name;       // "socket" or "pipe"
  const char* synopsis;   // "--socket PATH"
  const char* where;      // where the companion listens by default
  const char* help;       // the option's line in the list of options
  const char* valueKind;  // "path" or "name"
};

EndpointOption endpointOptionFor(platform::System system) {
  if (system == platform::System::windows) {
    return {
        "pipe", "--pipe NAME",
        "listens on the pipe NAME (default: the bridge's own, \\\\.\\pipe\\Velmor.bridge.<SID>)",
        "  --pipe NAME         listen on the pipe NAME instead of the bridge's own\n", "name"};
  }
  return {"socket", "--socket PATH",
          "listens on PATH (default: the bridge's own\nsocket path and, on Linux, "
          "those of the Flatpak sandboxes set up for the user)",
          "  --socket PATH       listen on PATH instead of the bridge's socket path\n", "path"};
}

const EndpointOption endpointOption = endpointOptionFor(platform::currentSystem());

std::string usageText() {
  return std::string("usage: velmor-companion [") + endpointOption.synopsis +
         "] [--no-echo] [--record FILE] [--send-frame TEXT]...\n"
         "                        [--send FILE] [--stop-after N] [--close-mid-frame] "
         "[--connections N]\n"
         "\n"
         "Stands in for the Velmor app: " +
         endpointOption.where +
         "\nand echoes every message it receives (1 byte to 1 MiB each).\n"
         "\n" +
         endpointOption.help +
         "  --no-echo           read frames without answering them\n"
         "  --record FILE       append every frame that arrives, prefix and payload, to FILE\n"
         "  --send-frame TEXT   on each connection, first send TEXT as one frame (repeatable)\n"
         "  --send FILE         on each connection, then send FILE's bytes exactly as they are\n"
         "  --stop-after N      close a connection once N frames have arrived (N >= 0)\n"
         "  --close-mid-frame   after the sends, send half of a 100-byte frame and close\n"
         "  --connections N     exit 0 once N connections have ended (N >= 1)\n"
         "  --help              show this text\n"
         "  --version           show the version\n";
}

[[noreturn]] void usageError(const std::string& problem) {
  std::fprintf(stderr, "velmor-companion: %s\n%s", problem.c_str(), usageText().c_str());
  std::exit(2);
}

[[noreturn]] void fail(const std::string& problem) {
  std::fprintf(stderr, "velmor-companion: %s\n", problem.c_str());
  std::exit(1);
}

std::optional<int64_t> parseCount(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

Result<ByteBuffer> readWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Problem::becauseErrno("cannot read " + path, errno);
  std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return Problem::becauseErrno("cannot read " + path, errno);
  return ByteBuffer(contents.data(), contents.size());
}

CompanionOptions parseArguments(int argc, char** argv) {
  CompanionOptions options;
  enum : int {
    endpointValue = 256,
    noEchoOption,
    recordOption,
    sendFrameOption,
    sendOption,
    stopAfterOption,
    closeMidFrameOption,
    connectionsOption,
    versionOption,
  };
  const option longOptions[] = {
      {endpointOption.name, required_argument, nullptr, endpointValue},
      {"no-echo", no_argument, nullptr, noEchoOption},
      {"record", required_argument, nullptr, recordOption},
      {"send-frame", required_argument, nullptr, sendFrameOption},
      {"send", required_argument, nullptr, sendOption},
      {"stop-after", required_argument, nullptr, stopAfterOption},
      {"close-mid-frame", no_argument, nullptr, closeMidFrameOption},
      {"connections", required_argument, nullptr, connectionsOption},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, versionOption},
      {},
  };
  auto nameOf = [&](int value) { return optionName(longOptions, value); };
  auto countOf = [&](int value, int64_t least) -> int64_t {
    std::optional<int64_t> count = parseCount(optarg);
    if (!count || *count < least) {
      usageError(nameOf(value) + " needs a whole number of at least " + std::to_string(least) +
                 ", not '" + optarg + "'");
    }
    return *count;
  };

  std::string sendPath;
  // '+' stops at the first operand, as the tools always have, whatever POSIXLY_CORRECT says;
  // ':' tells a missing value from an unknown option.
  opterr = 0;
  for (;;) {
    // Where the next option starts, to name it as it was typed (an unknown one has no entry).
    int at = optind;
    int found = getopt_long(argc, argv, "+:h", longOptions, nullptr);
    if (found == -1) {
      // An operand, or "--": this program takes neither.
      if (at < argc) usageError("unknown argument '" + std::string(argv[at]) + "'");
      break;
    }
    switch (found) {
      case 'h':
        std::fputs(usageText().c_str(), stdout);
        std::exit(0);
      case versionOption:
        std::printf("velmor-companion %s\n", velmorVersion);
        std::exit(0);
      case endpointValue:
        options.endpoint = optarg;
        if (options.endpoint.empty())
          usageError(nameOf(found) + " needs a non-empty " + endpointOption.valueKind);
        break;
      case noEchoOption:
        options.echo = false;
        break;
      case recordOption:
        options.recordPath = optarg;
        break;
      case sendFrameOption:
        if (!appendFrame(options.initialBytes,
                         {reinterpret_cast<const uint8_t*>(optarg), std::strlen(optarg)})) {
          usageError("--send-frame text too long for one frame");
        }
        break;
      case sendOption:
        if (!sendPath.empty()) usageError("--send given twice");
        sendPath = optarg;
        break;
      case stopAfterOption:
        options.stopAfter = countOf(found, 0);
        break;
      case closeMidFrameOption:
        options.closeMidFrame = true;
        break;
      case connectionsOption:
        options.connections = countOf(found, 1);
        break;
      case ':':
        usageError(nameOf(optopt) + " needs a value");
      default:
        usageError("unknown argument '" + std::string(argv[at]) + "'");
    }
  }

  if (!sendPath.empty()) {
    Result<ByteBuffer> contents = readWholeFile(sendPath);
    if (!contents) fail(contents.words());
    options.initialBytes.append(contents->data(), contents->size());
  }
  if (options.closeMidFrame) {
    uint8_t cut[lengthPrefixBytes + cutFrameLength / 2];
    encodeLengthPrefix(cutFrameLength, cut);
    std::memset(cut + lengthPrefixBytes, 'x', cutFrameLength / 2);
    options.initialBytes.append(cut, sizeof(cut));
  }
  return options;
}

// Says which sandbox endpoints the listener serves beside its own, and which it cannot, as that
// changes from one look of the listener to the next.
class SandboxReport {
 public:
  void update(const velmor_listener* listener) {
    std::map<std::string, std::string> now;  // endpoint -> why it is not served; empty if it is
    for (size_t index = 0; index < velmor_sandbox_count(listener); ++index) {
      const char* endpoint = nullptr;
      velmor_error error;
      bool served = velmor_sandbox_endpoint(listener, index, &endpoint, &error) == VELMOR_OK;
      now[endpoint] = served ? "" : error.text;
    }
    for (const auto& [endpoint, problem] : now) {
      auto before = last_.find(endpoint);
      if (before != last_.end() && before->second == problem) continue;
      if (problem.empty()) {
        std::printf("velmor-companion: also listening on %s\n", endpoint.c_str());
      } else {
        std::fprintf(stderr, "velmor-companion: cannot listen on %s: %s\n", endpoint.c_str(),
                     problem.c_str());
      }
    }
    for (const auto& [endpoint, problem] : last_) {
      if (problem.empty() && now.count(endpoint) == 0) {
        std::printf("velmor-companion: no longer listening on %s\n", endpoint.c_str());
      }
    }
    std::fflush(stdout);
    last_ = std::move(now);
  }

 private:
  std::map<std::string, std::string> last_;
};

// Serves connections until asked to stop or, with --connections N, until N have been taken
// and have ended; then stops listening and ends the process.
[[noreturn]] void serveUntilEnd(const CompanionOptions& options, FrameServer& server,
                                CompanionEnd& end) {
  velmor_listener* listener = nullptr;
  velmor_error error;
  if (velmor_listen(options.endpoint.empty() ? nullptr : options.endpoint.c_str(), &listener,
                    &error) != VELMOR_OK) {
    fail(error.text);
  }
  std::printf("velmor-companion: listening on %s\n", velmor_endpoint(listener));
  std::fflush(stdout);
  SandboxReport sandboxes;
  sandboxes.update(listener);

  for (int64_t accepted = 0; !options.connections || accepted < *options.connections;) {
    if (end.stopRequested()) break;
    velmor_connection* connection = nullptr;
    velmor_status status = velmor_accept(listener, acceptTimeoutMs, &connection, &error);
    sandboxes.update(listener);
    if (status == VELMOR_TIMED_OUT) continue;
    if (status != VELMOR_OK) {
      // Out of descriptors or memory: wait for a connection to end rather than spin.
      std::fprintf(stderr, "velmor-companion: %s\n", error.text);
      std::this_thread::sleep_for(std::chrono::milliseconds(acceptTimeoutMs));
      continue;
    }
    ++accepted;
    std::thread([&server, &end, connection] {
      server.serve(connection);
      end.connectionEnded();
    }).detach();
  }
  // With --connections N, no endpoint once N are taken: a further bridge finds none free, as
  // with an app that is busy.
  velmor_stop(listener);
  end.wait(options.connections);
  // Nothing is buffered (frames and records go out by plain writes), so the process can end
  // without running destructors under running threads.
  std::_Exit(0);
}

int runCompanion(int argc, char** argv) {
  // Shared by all the connections' threads, and never destroyed: the process ends without
  // leaving main.
  static CompanionEnd end;
  watchForStopRequests(end);
  static CompanionOptions options = parseArguments(argc, argv);
  static FrameServer server;
  if (Result<> opened = server.open(options); !opened) fail(opened.words());
  serveUntilEnd(options, server, end);
}

}  // namespace

}  // namespace velmor

int main(int argc, char** argv) {
  return velmor::runCompanion(argc, argv);
}
