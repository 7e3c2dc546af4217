#pragma once

// What velmor-app asks of each system: an endpoint served for this user (a socket with its lock,
// or the user's named pipe) and the byte channel of one accepted bridge. app_channel_posix.cc
// (with app_channel_linux.cc or app_channel_macos.cc) and app_channel_windows.cc hold the
// system's calls; the frames, limits and the C interface above them are written once, in
// velmor_app.cc and message_reader.cc.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "velmor/app.h"

namespace velmor {

// An endpoint served beside another (a sandbox's beside the bridge's own), or one that could not
// be: its name, and ok or the problem that keeps it from being served.
struct SideEndpoint {
  std::string name;
  Result<> served;
};

// The most pieces that one Channel::writeAll takes.
inline constexpr size_t maxWritePieces = 2;

// What fails below the C interface is a Problem; velmor_app.cc turns its code into the status
// (velmorStatusOf): Condition::ended is VELMOR_ENDED, timedOut VELMOR_TIMED_OUT, malformed
// VELMOR_BAD_LENGTH, inUse VELMOR_ALREADY_RUNNING, and any other VELMOR_SYSTEM_ERROR; its words
// are the caller's error text.

// One accepted bridge. readSome may run on one thread while writeAll runs on others; writeAll
// itself is called under the connection's write lock. The system's handle is closed when the
// object goes, after what was written has been handed over.
class Channel {
 public:
  virtual ~Channel() = default;

  // Reads at most `count` (above 0) bytes into `into`, waiting at most `timeoutMs` (< 0: for
  // ever) for the first of them: how many came (above 0), or Condition::ended at the end of the
  // stream, Condition::timedOut, or the system's failure. Interruptions are retried inside.
  virtual Result<size_t> readSome(uint8_t* into, size_t count, int timeoutMs) = 0;

  // Writes every byte of `pieces` (at most maxWritePieces of them: a prefix and its message),
  // in order, however many calls it takes: ok, Condition::ended when the bridge has gone, or
  // the system's failure.
  virtual Result<> writeAll(std::span<const std::span<const uint8_t>> pieces) = 0;

  // The bridge's process id, or -1 when the system did not say.
  virtual long long peerProcessId() const = 0;
};

// An endpoint served by this process, or several served as one (the bridge's own with the
// sandboxes' beside it, endpoint_set.h). Going away stops serving: on Linux and macOS the socket
// is removed only if it is still the one made here, then the lock file; on Windows the instance
// waiting for a client is closed and the security descriptor freed.
class Endpoint {
 public:
  virtual ~Endpoint() = default;

  // Waits at most `timeoutMs` (< 0: for ever) for a bridge of this user, and gives its channel;
  // clients of other users are closed on the way and the wait goes on. Condition::timedOut when
  // none came in time.
  virtual Result<std::unique_ptr<Channel>> accept(int timeoutMs) = 0;

  virtual const std::string& name() const = 0;

  // False once what it serves is no longer its own: its socket file gone, or another in its
  // place.
  virtual bool stillServed() const { return true; }

  // The endpoints served beside name(), and those that could not be, as of the last look (each
  // ok, or why it is not served); none for a single endpoint.
  virtual std::span<const SideEndpoint> sideEndpoints() const { return {}; }
};

// Starts serving `endpoint` (a socket path, or a pipe name on Windows); empty for the one that
// the bridge of this system looks at. Missing folders on the way are made, unless `linkFreeFrom`
// is given (a sandbox's endpoint): a folder above the socket's, below which nothing is made and
// every folder on the way must be there, a folder and not a link. The socket's folder is held
// open as it was reached, and the lock, the socket and their removal are made in it, so that a
// link put in the place of a folder on the way later leads none of them elsewhere.
// Condition::inUse when another process serves it.
Result<std::unique_ptr<Endpoint>> serveEndpoint(const std::string& endpoint,
                                                std::string_view linkFreeFrom = {});

// Waits at most `timeoutMs` (< 0: for ever) for a bridge on any of `endpoints`, each one that
// serveEndpoint made, and gives the channel of the first that has one, in their order;
// Condition::timedOut when none came in time.
Result<std::unique_ptr<Channel>> acceptFromAny(std::span<Endpoint* const> endpoints, int timeoutMs);

// Milliseconds left until `deadline` for a wait of `timeoutMs` (< 0: none); as the system's waits
// take them.
class Deadline {
 public:
  explicit Deadline(int timeoutMs);
  // -1 for no deadline, else the milliseconds left, 0 once it has passed.
  int remainingMs() const;

 private:
  int64_t endMs_ = -1;
};

}  // namespace velmor
