// Turns lines into frames and frames into lines, to talk to the bridge by hand:
//
//   printf '{"ping":1}\n' | velmor-frame encode | velmor-bridge | velmor-frame decode
//
// `encode` makes each input line (without its newline) one frame; `decode` writes each frame's
// payload followed by a newline, so a JSON reply can be laid out by piping it through `jq .`.
// Both pass on what they have as soon as it has arrived, so they also work interactively.
//
// The bridge ends as soon as its input ends, dropping answers still on their way, so `encode`
// keeps its output open after its own input ends until the bridge has ended (output_reader.h):
// no fixed time can tell that the answer has come, only the bridge's end can.

#include <getopt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/byte_buffer.h"
#include "common/frame_codec.h"
#include "output_reader.h"
#include "platform/platform.h"
#include "velmor_version.h"
namespace velmor {

namespace {

constexpr const char* usageText =
    "usage: velmor-frame encode [--hold SECONDS]  lines on stdin -> frames on stdout\n"
    "       velmor-frame decode                   frames on stdin -> lines on stdout\n"
    "       velmor-frame --version\n"
    "\n"
    "encode: each line, without its newline, becomes one frame (4-byte little-endian length,\n"
    "        then the bytes); a last line without a newline counts too, and an empty line\n"
    "        gives a frame of length 0 (which the bridge refuses). When the input ends and\n"
    "        the output is a pipe, it stays open until the program reading it ends, so that\n"
    "        a bridge reading it passes every answer back first: the bridge ends once the app\n"
    "        closes its connection (velmor-companion --stop-after 1 does after one answer),\n"
    "        or after its app_unavailable reply. --hold SECONDS closes it after that long at\n"
    "        the most (0: at once; a fraction may be given). Into a program that reads to the\n"
    "        end of its input (od, velmor-frame decode), give --hold 0, or both wait for ever.\n"
    "decode: each frame's payload is written as it came, then a newline (pipe it through\n"
    "        `jq .` to lay JSON out). A length of 0 or above 1048576, or input that ends\n"
    "        inside a frame, is an error (status 1).\n"
    "\n"
    "An app developer's way to try an app through the real bridge; --hold ends the pipeline\n"
    "when the app keeps the connection, as an app does:\n"
    "  printf '{\"ping\":1}\\n' | velmor-frame encode --hold 2 | velmor-bridge | velmor-frame decode\n";

[[noreturn]] void usageError(const std::string& problem) {
  std::fprintf(stderr, "velmor-frame: %s\n%s", problem.c_str(), usageText);
  std::exit(2);
}

[[noreturn]] void fail(const std::string& problem) {
  std::fprintf(stderr, "velmor-frame: %s\n", problem.c_str());
  std::exit(1);
}

// The standard streams as the bridge sees them: raw bytes, with no text mode on any system.
struct StandardStreams {
  std::unique_ptr<ByteStream> input = platform::standardInput();
  std::unique_ptr<ByteStream> output = platform::standardOutput();
};

StandardStreams& standardStreams() {
  static StandardStreams streams;
  return streams;
}

void writeOut(std::span<const uint8_t> bytes) {
  Result<> wrote = writeAll(bytes, *standardStreams().output);
  if (wrote.is(Condition::ended)) fail("cannot write standard output: it took no bytes");
  if (!wrote) fail("cannot write standard output: " + wrote.problem().code.message());
}

[[noreturn]] void readFailed(const Problem& problem) {
  fail("cannot read standard input: " + problem.code.message());
}

// Reads up to `count` bytes, stopping early only at the end of input. Gives how many arrived.
int64_t readUpTo(uint8_t* destination, int64_t count) {
  size_t arrived = 0;
  Result<> got = readInto(destination, count, *standardStreams().input, &arrived);
  if (!got && !got.is(Condition::ended)) readFailed(got.problem());
  return static_cast<int64_t>(arrived);
}

void appendLine(ByteBuffer& frames, const uint8_t* line, size_t count) {
  if (!appendFrame(frames, {line, count})) {
    fail("a line of " + std::to_string(count) + " bytes does not fit a frame");
  }
}

int encode(std::optional<std::chrono::milliseconds> hold) {
  ByteBuffer line;    // the line still waiting for its newline
  ByteBuffer frames;  // frames made from the chunk just read, written out together
  uint8_t chunk[65536];
  for (;;) {
    Result<size_t> got = standardStreams().input->readSome(chunk, sizeof(chunk));
    if (got.is(Condition::ended)) break;
    if (!got) readFailed(got.problem());
    const uint8_t* start = chunk;
    const uint8_t* end = chunk + *got;
    while (const void* found = std::memchr(start, '\n', static_cast<size_t>(end - start))) {
      const uint8_t* newline = static_cast<const uint8_t*>(found);
      if (line.empty()) {
        appendLine(frames, start, static_cast<size_t>(newline - start));
      } else {
        line.append(start, static_cast<size_t>(newline - start));
        appendLine(frames, line.data(), line.size());
        line.resizeForOverwrite(0);
      }
      start = newline + 1;
    }
    line.append(start, static_cast<size_t>(end - start));
    writeOut(frames.view());
    frames.resizeForOverwrite(0);
  }
  if (!line.empty()) {
    appendLine(frames, line.data(), line.size());
    writeOut(frames.view());
  }
  waitForOutputReaderToEnd(hold);
  return 0;
}

int decode() {
  ByteBuffer payload;
  for (int64_t index = 1;; ++index) {
    uint8_t prefix[lengthPrefixBytes];
    int64_t got = readUpTo(prefix, lengthPrefixBytes);
    if (got == 0) return 0;
    if (got < lengthPrefixBytes) {
      fail("input ends inside frame " + std::to_string(index) + " (got " + std::to_string(got) +
           " of 4 length bytes)");
    }
    int64_t length = decodeLengthPrefix(prefix);
    if (!isAcceptedLength(length)) {
      fail("refused frame length " + std::to_string(length) + " at frame " + std::to_string(index) +
           " (accepted: 1 to " + std::to_string(maxFrameBytes) + ")");
    }
    // Room for the newline behind the payload, so the line goes out in one write.
    payload.resizeForOverwrite(static_cast<size_t>(length) + 1);
    got = readUpTo(payload.data(), length);
    if (got < length) {
      fail("input ends inside frame " + std::to_string(index) + " (got " + std::to_string(got) +
           " of " + std::to_string(length) + " payload bytes)");
    }
    payload.data()[length] = '\n';
    writeOut(payload.view());
  }
}

int runFrameTool(int argc, char** argv) {
  if (argc < 2) usageError("missing mode: encode or decode");
  std::string mode = argv[1];
  if (mode == "--help" || mode == "-h") {
    std::fputs(usageText, stdout);
    return 0;
  }
  if (mode == "--version") {
    std::printf("velmor-frame %s\n", velmorVersion);
    return 0;
  }
  if (mode != "encode" && mode != "decode") {
    usageError("unknown mode '" + mode + "' (encode or decode)");
  }

  enum : int { holdOption = 256 };
  static const option encodeOptions[] = {{"hold", required_argument, nullptr, holdOption}, {}};
  static const option decodeOptions[] = {{}};
  std::optional<std::chrono::milliseconds> hold;  // none: until the reader ends
  // The options follow the mode. '+' stops at the first operand whatever POSIXLY_CORRECT says;
  // ':' tells a missing value from an unknown option.
  opterr = 0;
  optind = 2;
  for (;;) {
    // Where the next option starts, to name it as it was typed.
    int at = optind;
    int found =
        getopt_long(argc, argv, "+:", mode == "encode" ? encodeOptions : decodeOptions, nullptr);
    if (found == -1) {
      // An operand, or "--": neither mode takes any.
      if (at < argc) usageError("unknown " + mode + " option '" + argv[at] + "'");
      break;
    }
    if (found == ':') usageError("--hold needs a number of seconds");
    if (found != holdOption) usageError("unknown " + mode + " option '" + argv[at] + "'");
    char* end = nullptr;
    double holdSeconds = std::strtod(optarg, &end);
    if (end == optarg || *end != '\0' || !(holdSeconds >= 0 && holdSeconds <= 3600)) {
      usageError("--hold needs a number of seconds from 0 to 3600, not '" + std::string(optarg) +
                 "'");
    }
    hold = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(holdSeconds));
  }
  return mode == "encode" ? encode(hold) : decode();
}

}  // namespace

}  // namespace velmor

int main(int argc, char** argv) {
  return velmor::runFrameTool(argc, argv);
}
