// The C interface of velmor-app over the system's endpoint and channel (app_channel.h): handles,
// statuses and the error line of each call. Nothing here is global: all state is in the handles.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "app/app_channel.h"
#include "app/message_reader.h"
#include "app/raw_bytes.h"
#include "common/frame_codec.h"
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

// Copies the outcome's line into the caller's error, cut to fit with its closing 0.
velmor_status report(const Outcome& outcome, velmor_error* error) {
  if (error != nullptr) {
    size_t length = std::min(outcome.problem.size(), sizeof(error->text) - 1);
    std::memcpy(error->text, outcome.problem.data(), length);
    error->text[length] = '\0';
  }
  return outcome.status;
}

velmor_status misuse(const char* what, velmor_error* error) {
  return report(Outcome::failed(VELMOR_SYSTEM_ERROR, what), error);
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

Outcome writeRawBytes(velmor_connection* connection, std::span<const uint8_t> bytes) {
  const std::span<const uint8_t> pieces[] = {bytes};
  std::lock_guard<std::mutex> whole(connection->writeLock);
  return connection->channel->writeAll(pieces);
}

std::span<const uint8_t> unreadBytes(const velmor_connection* connection) {
  return connection->reader.unread();
}

}  // namespace velmor

using velmor::Outcome;
using velmor::misuse;
using velmor::report;

extern "C" {

velmor_status velmor_listen(const char* endpoint, velmor_listener** listener, velmor_error* error) {
  if (listener == nullptr) return misuse("velmor_listen: listener is NULL", error);
  *listener = nullptr;
  auto made = std::unique_ptr<velmor_listener>(new (std::nothrow) velmor_listener);
  if (!made) return misuse("velmor_listen: out of memory", error);
  Outcome served = velmor::serveEndpoint(endpoint ? endpoint : "", made->endpoint);
  if (!served) return report(served, error);
  *listener = made.release();
  return report(Outcome::ok(), error);
}

const char* velmor_endpoint(const velmor_listener* listener) {
  if (listener == nullptr) return "";
  return listener->endpoint->name().c_str();
}

velmor_status velmor_accept(velmor_listener* listener, int timeout_ms,
                            velmor_connection** connection, velmor_error* error) {
  if (listener == nullptr || connection == nullptr) {
    return misuse("velmor_accept: listener or connection is NULL", error);
  }
  *connection = nullptr;
  auto made = std::unique_ptr<velmor_connection>(new (std::nothrow) velmor_connection);
  if (!made) return misuse("velmor_accept: out of memory", error);
  Outcome accepted = listener->endpoint->accept(timeout_ms, made->channel);
  if (!accepted) return report(accepted, error);
  *connection = made.release();
  return report(Outcome::ok(), error);
}

velmor_status velmor_read(velmor_connection* connection, int timeout_ms, const void** message,
                          size_t* length, velmor_error* error) {
  if (connection == nullptr || message == nullptr || length == nullptr) {
    return misuse("velmor_read: connection, message or length is NULL", error);
  }
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  Outcome read = connection->reader.next(*connection->channel, timeout_ms, bytes, size);
  if (read) {
    *message = bytes;
    *length = size;
  }
  return report(read, error);
}

velmor_status velmor_write(velmor_connection* connection, const void* message, size_t length,
                           velmor_error* error) {
  if (connection == nullptr || (message == nullptr && length > 0)) {
    return misuse("velmor_write: connection or message is NULL", error);
  }
  if (length == 0 || length > static_cast<size_t>(velmor::maxFrameBytes)) {
    return report(
        Outcome::failed(VELMOR_BAD_LENGTH,
                        "a message of " + std::to_string(length) + " bytes cannot be sent (1 to " +
                            std::to_string(velmor::maxFrameBytes) + "); nothing was sent"),
        error);
  }
  uint8_t prefix[velmor::lengthPrefixBytes];
  velmor::encodeLengthPrefix(static_cast<uint32_t>(length), prefix);
  const std::span<const uint8_t> pieces[] = {{prefix, sizeof(prefix)},
                                             {static_cast<const uint8_t*>(message), length}};
  std::lock_guard<std::mutex> whole(connection->writeLock);
  return report(connection->channel->writeAll(pieces), error);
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
