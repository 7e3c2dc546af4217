// The C interface of velmor-app over the system's endpoint and channel (app_channel.h): handles,
// statuses and the error line of each call. Nothing here is global: all state is in the handles.
// No exception leaves a velmor_* function: each runs its C++ inside `guarded`, which turns one
// into VELMOR_SYSTEM_ERROR and its line.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "app/app_channel.h"
#include "app/endpoint_set.h"
#include "app/message_reader.h"
#include "app/raw_bytes.h"
#include "common/frame_codec.h"
#include "platform/platform.h"
#include "velmor/app.h"

struct velmor_listener {
  std::unique_ptr<velmor::Endpoint> endpoint;
};

struct velmor_connection {
  std::unique_ptr<velmor::Channel> channel;
  velmor::MessageReader reader;
  // Held for a whole frame, so that frames written from several threads never interleave.
  std::mutex writeLock;
};

namespace velmor {

namespace {

// Writes "<first><second>" into the caller's error, cut to fit with its closing 0. Allocates
// nothing, so that it can still say that memory ran out.
velmor_status reportText(velmor_status status, const char* first, const char* second,
                         velmor_error* error) {
  if (error != nullptr) std::snprintf(error->text, sizeof(error->text), "%s%s", first, second);
  return status;
}

// The status of the C interface that `problem` comes to (app_channel.h has the table).
velmor_status velmorStatusOf(const Problem& problem) {
  if (problem.is(Condition::ended)) return VELMOR_ENDED;
  if (problem.is(Condition::timedOut)) return VELMOR_TIMED_OUT;
  if (problem.is(Condition::malformed)) return VELMOR_BAD_LENGTH;
  if (problem.is(Condition::inUse)) return VELMOR_ALREADY_RUNNING;
  return VELMOR_SYSTEM_ERROR;
}

// VELMOR_OK with an empty line, or the problem's status and its words.
template <typename T>
velmor_status report(const Result<T>& result, velmor_error* error) {
  if (result) return reportText(VELMOR_OK, "", "", error);
  return reportText(velmorStatusOf(result.problem()), result.words().c_str(), "", error);
}

velmor_status misuse(const char* what, velmor_error* error) {
  return reportText(VELMOR_SYSTEM_ERROR, what, "", error);
}

// Runs the C++ behind the velmor_* function `function` (a lambda giving its status), so that no
// exception crosses into a caller that cannot take one. Memory running out is the one to be
// expected: a 1 MiB message needs its buffer. The others are std::system_error from a mutex and
// the like, which the system does not give in practice.
template <typename Call>
velmor_status guarded(const char* function, velmor_error* error, Call&& call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return reportText(VELMOR_SYSTEM_ERROR, "out of memory in ", function, error);
  } catch (const std::exception& failure) {
    return reportText(VELMOR_SYSTEM_ERROR, failure.what(), "", error);
  } catch (...) {
    return reportText(VELMOR_SYSTEM_ERROR, "unexpected failure in ", function, error);
  }
}

}  // namespace

Deadline::Deadline(int timeoutMs) {
  if (timeoutMs < 0) return;
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  endMs_ = now.count() + timeoutMs;
}

int Deadline::remainingMs() const {
  if (endMs_ < 0) return -1;
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count();
  return now >= endMs_ ? 0 : static_cast<int>(endMs_ - now);
}

Result<> writeRawBytes(velmor_connection* connection, std::span<const uint8_t> bytes) {
  const std::span<const uint8_t> pieces[] = {bytes};
  std::lock_guard<std::mutex> whole(connection->writeLock);
  return connection->channel->writeAll(pieces);
}

std::span<const uint8_t> unreadBytes(const velmor_connection* connection) {
  return connection->reader.unread();
}

}  // namespace velmor

extern "C" {

velmor_status velmor_listen(const char* endpoint, velmor_listener** listener, velmor_error* error) {
  if (listener == nullptr) return velmor::misuse("velmor_listen: listener is NULL", error);
  *listener = nullptr;
  return velmor::guarded("velmor_listen", error, [&] {
    auto made = std::make_unique<velmor_listener>();
    velmor::Result<std::unique_ptr<velmor::Endpoint>> served =
        endpoint != nullptr && endpoint[0] != '\0'
            ? velmor::serveEndpoint(endpoint)
            : velmor::serveBridgeEndpoints(velmor::platform::homeFolder());
    if (!served) return velmor::report(served, error);
    made->endpoint = std::move(served).value();
    *listener = made.release();
    return velmor::report(velmor::Result<>(), error);
  });
}

const char* velmor_endpoint(const velmor_listener* listener) {
  if (listener == nullptr) return "";
  return listener->endpoint->name().c_str();
}

size_t velmor_sandbox_count(const velmor_listener* listener) {
  return listener == nullptr ? 0 : listener->endpoint->sideEndpoints().size();
}

velmor_status velmor_sandbox_endpoint(const velmor_listener* listener, size_t index,
                                      const char** endpoint, velmor_error* error) {
  if (listener == nullptr || endpoint == nullptr) {
    return velmor::misuse("velmor_sandbox_endpoint: listener or endpoint is NULL", error);
  }
  *endpoint = "";
  std::span<const velmor::SideEndpoint> sandboxes = listener->endpoint->sideEndpoints();
  if (index >= sandboxes.size()) {
    return velmor::misuse("velmor_sandbox_endpoint: no sandbox endpoint of that index", error);
  }
  *endpoint = sandboxes[index].name.c_str();
  return velmor::report(sandboxes[index].served, error);
}

velmor_status velmor_accept(velmor_listener* listener, int timeout_ms,
                            velmor_connection** connection, velmor_error* error) {
  if (listener == nullptr || connection == nullptr) {
    return velmor::misuse("velmor_accept: listener or connection is NULL", error);
  }
  *connection = nullptr;
  return velmor::guarded("velmor_accept", error, [&] {
    // Made before a bridge is taken, so that running out of memory leaves it waiting rather
    // than taken and lost.
    auto made = std::make_unique<velmor_connection>();
    velmor::Result<std::unique_ptr<velmor::Channel>> accepted =
        listener->endpoint->accept(timeout_ms);
    if (!accepted) return velmor::report(accepted, error);
    made->channel = std::move(accepted).value();
    *connection = made.release();
    return velmor::report(velmor::Result<>(), error);
  });
}

velmor_status velmor_read(velmor_connection* connection, int timeout_ms, const void** message,
                          size_t* length, velmor_error* error) {
  if (connection == nullptr || message == nullptr || length == nullptr) {
    return velmor::misuse("velmor_read: connection, message or length is NULL", error);
  }
  velmor_status status = velmor::guarded("velmor_read", error, [&] {
    velmor::Result<std::span<const uint8_t>> read =
        connection->reader.next(*connection->channel, timeout_ms);
    if (read) {
      *message = read->data();
      *length = read->size();
    }
    return velmor::report(read, error);
  });
  // Whatever failed, the stream may have been left inside a frame: no later read may take what
  // follows for the start of one.
  if (status == VELMOR_SYSTEM_ERROR) connection->reader.stop();
  return status;
}

velmor_status velmor_write(velmor_connection* connection, const void* message, size_t length,
                           velmor_error* error) {
  if (connection == nullptr || (message == nullptr && length > 0)) {
    return velmor::misuse("velmor_write: connection or message is NULL", error);
  }
  return velmor::guarded("velmor_write", error, [&] {
    if (length == 0 || length > static_cast<size_t>(velmor::maxFrameBytes)) {
      return velmor::report(
          velmor::Result<>(velmor::Problem::of(
              velmor::Condition::malformed,
              "a message of " + std::to_string(length) + " bytes cannot be sent (1 to " +
                  std::to_string(velmor::maxFrameBytes) + "); nothing was sent")),
          error);
    }
    uint8_t prefix[velmor::lengthPrefixBytes];
    velmor::encodeLengthPrefix(static_cast<uint32_t>(length), prefix);
    const std::span<const uint8_t> pieces[] = {{prefix, sizeof(prefix)},
                                               {static_cast<const uint8_t*>(message), length}};
    std::lock_guard<std::mutex> whole(connection->writeLock);
    return velmor::report(connection->channel->writeAll(pieces), error);
  });
}

long long velmor_peer_process_id(const velmor_connection* connection) {
  return connection == nullptr ? -1 : connection->channel->peerProcessId();
}

void velmor_close(velmor_connection* connection) {
  delete connection;
}

void velmor_stop(velmor_listener* listener) {
  delete listener;
}

const char* velmor_status_name(velmor_status status) {
  switch (status) {
    case VELMOR_OK:
      return "VELMOR_OK";
    case VELMOR_ENDED:
      return "VELMOR_ENDED";
    case VELMOR_TIMED_OUT:
      return "VELMOR_TIMED_OUT";
    case VELMOR_BAD_LENGTH:
      return "VELMOR_BAD_LENGTH";
    case VELMOR_ALREADY_RUNNING:
      return "VELMOR_ALREADY_RUNNING";
    case VELMOR_SYSTEM_ERROR:
      return "VELMOR_SYSTEM_ERROR";
  }
  return "VELMOR_UNKNOWN";
}

}  // extern "C"
