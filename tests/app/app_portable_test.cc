// velmor-app's rules that need no bridge, against raw clients, on every system: Linux runs it
// under ctest (plain and under the sanitizers), Windows under Wine (tests/windows/). The rules
// that need the real bridge or another user are in app_library_test.cc.
//
//   velmor-app-portable-tests ENDPOINT     (a socket path that does not exist yet, or a pipe name)
//
// Prints a line per case, "ok", "skip" or "FAIL" with why; exit status 0 when none failed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "support/frame_bytes.h"
#include "velmor/app.h"

namespace {

int failures = 0;

#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      std::printf("  failed at line %d: %s\n", __LINE__, #condition); \
      return false;                                                   \
    }                                                                 \
  } while (0)

using harness::frame;
using harness::lengthPrefix;
using harness::patternPayload;

std::string text(const void* message, size_t length) {
  return {static_cast<const char*>(message), length};
}

// A listener on the endpoint for one case, stopped when the case ends.
struct Served {
  explicit Served(const std::string& endpoint) {
    velmor_error error;
    status = velmor_listen(endpoint.c_str(), &listener, &error);
    if (status != VELMOR_OK) std::printf("  velmor_listen: %s\n", error.text);
  }
  ~Served() { velmor_stop(listener); }
  velmor_connection* accept() {
    velmor_connection* connection = nullptr;
    velmor_error error;
    if (velmor_accept(listener, 20000, &connection, &error) != VELMOR_OK) {
      std::printf("  velmor_accept: %s\n", error.text);
    }
    return connection;
  }
  velmor_listener* listener = nullptr;
  velmor_status status = VELMOR_SYSTEM_ERROR;
};

// Echoes every message of the connection until it ends, then closes it.
void echo(velmor_connection* connection) {
  const void* message = nullptr;
  size_t length = 0;
  while (velmor_read(connection, -1, &message, &length, nullptr) == VELMOR_OK &&
         velmor_write(connection, message, length, nullptr) == VELMOR_OK) {
  }
  velmor_close(connection);
}

bool roundTripsOfOneByteAndTheLargestMessage(const std::string& endpoint) {
  Served served(endpoint);
  CHECK(served.status == VELMOR_OK);
  for (size_t size : {size_t{1}, size_t{VELMOR_MAX_MESSAGE}}) {
    auto client = RawClient::connectTo(endpoint);
    CHECK(client != nullptr);
    velmor_connection* connection = served.accept();
    CHECK(connection != nullptr);
    std::thread app(echo, connection);
    const std::string sent = frame(patternPayload(size, 5));
    bool wrote = client->write(sent);
    std::string back = client->read(sent.size());
    client.reset();
    app.join();
    CHECK(wrote);
    CHECK(back == sent);
  }
  return true;
}

bool manyClientsAtOnce(const std::string& endpoint) {
  Served served(endpoint);
  CHECK(served.status == VELMOR_OK);
  constexpr int count = 8;
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<std::thread> apps;
  for (int index = 0; index < count; ++index) {
    clients.push_back(RawClient::connectTo(endpoint));
    CHECK(clients.back() != nullptr);
    velmor_connection* connection = served.accept();
    CHECK(connection != nullptr);
    apps.emplace_back(echo, connection);
  }
  bool all = true;
  for (int index = 0; index < count; ++index) {
    all = clients[index]->write(frame("client " + std::to_string(index))) && all;
  }
  for (int index = 0; index < count; ++index) {
    std::string expected = frame("client " + std::to_string(index));
    all = clients[index]->read(expected.size()) == expected && all;
  }
  clients.clear();
  for (std::thread& app : apps) app.join();
  CHECK(all);
  return true;
}

bool aSecondAppIsRefused(const std::string& endpoint) {
  Served first(endpoint);
  CHECK(first.status == VELMOR_OK);
  velmor_listener* second = nullptr;
  velmor_error error;
  CHECK(velmor_listen(endpoint.c_str(), &second, &error) == VELMOR_ALREADY_RUNNING);
  CHECK(second == nullptr);
  CHECK(std::strstr(error.text, endpoint.c_str()) != nullptr);
  // The first still serves.
  auto client = RawClient::connectTo(endpoint);
  CHECK(client != nullptr);
  velmor_connection* connection = first.accept();
  CHECK(connection != nullptr);
  velmor_close(connection);
  return true;
}

bool lengthsOutsideTheLimitsAreRefusedBothWays(const std::string& endpoint) {
  Served served(endpoint);
  CHECK(served.status == VELMOR_OK);
  for (uint32_t length : {0u, VELMOR_MAX_MESSAGE + 1u}) {
    auto client = RawClient::connectTo(endpoint);
    CHECK(client != nullptr);
    velmor_connection* connection = served.accept();
    CHECK(connection != nullptr);
    CHECK(client->write(lengthPrefix(length) + "xyz"));
    const void* message = nullptr;
    size_t size = 0;
    velmor_status first = velmor_read(connection, -1, &message, &size, nullptr);
    velmor_status again = velmor_read(connection, 0, &message, &size, nullptr);
    velmor_close(connection);
    CHECK(first == VELMOR_BAD_LENGTH);
    CHECK(again == VELMOR_BAD_LENGTH);
  }
  auto client = RawClient::connectTo(endpoint);
  CHECK(client != nullptr);
  velmor_connection* connection = served.accept();
  CHECK(connection != nullptr);
  const std::string large(VELMOR_MAX_MESSAGE + 1, 'x');
  velmor_status empty = velmor_write(connection, large.data(), 0, nullptr);
  velmor_status tooLarge = velmor_write(connection, large.data(), large.size(), nullptr);
  velmor_status fine = velmor_write(connection, "ok", 2, nullptr);
  std::string received = client->read(6);
  velmor_close(connection);
  CHECK(empty == VELMOR_BAD_LENGTH);
  CHECK(tooLarge == VELMOR_BAD_LENGTH);
  CHECK(fine == VELMOR_OK);
  CHECK(received == frame("ok"));
  return true;
}

bool framesFromManyThreadsNeverInterleave(const std::string& endpoint) {
  Served served(endpoint);
  CHECK(served.status == VELMOR_OK);
  auto client = RawClient::connectTo(endpoint);
  CHECK(client != nullptr);
  velmor_connection* connection = served.accept();
  CHECK(connection != nullptr);
  constexpr int writers = 6;
  constexpr int framesEach = 20;
  auto payloadOf = [](int writer, int index) {
    std::string payload = patternPayload(1 + (writer * 7919 + index * 104729) % 200000,
                                         static_cast<uint8_t>(writer + index));
    payload[0] = static_cast<char>(writer);
    return payload;
  };
  size_t total = 0;
  for (int writer = 0; writer < writers; ++writer) {
    for (int index = 0; index < framesEach; ++index) total += 4 + payloadOf(writer, index).size();
  }
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < writers; ++writer) {
    threads.emplace_back([&, writer] {
      for (int index = 0; index < framesEach; ++index) {
        std::string payload = payloadOf(writer, index);
        if (velmor_write(connection, payload.data(), payload.size(), nullptr) != VELMOR_OK) {
          ++failed;
        }
      }
    });
  }
  std::string received = client->read(total);
  for (std::thread& thread : threads) thread.join();
  velmor_close(connection);
  CHECK(failed == 0);
  CHECK(received.size() == total);
  int next[writers] = {};
  for (size_t at = 0; at < received.size();) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
      length = (length << 8) | static_cast<unsigned char>(received[at + i]);
    CHECK(at + 4 + length <= received.size());
    int writer = static_cast<unsigned char>(received[at + 4]);
    CHECK(writer < writers);
    CHECK(received.compare(at + 4, length, payloadOf(writer, next[writer])) == 0);
    ++next[writer];
    at += 4 + length;
  }
  for (int writer = 0; writer < writers; ++writer) CHECK(next[writer] == framesEach);
  return true;
}

bool aClientThatEndsInsideAFrameIsTheEnd(const std::string& endpoint) {
  Served served(endpoint);
  CHECK(served.status == VELMOR_OK);
  auto client = RawClient::connectTo(endpoint);
  CHECK(client != nullptr);
  velmor_connection* connection = served.accept();
  CHECK(connection != nullptr);
  CHECK(client->write(frame("last") + lengthPrefix(100) + std::string(50, 'x')));
  client.reset();
  const void* message = nullptr;
  size_t length = 0;
  velmor_error error;
  velmor_status whole = velmor_read(connection, -1, &message, &length, &error);
  std::string last = whole == VELMOR_OK ? text(message, length) : "";
  velmor_status cut = velmor_read(connection, -1, &message, &length, &error);
  velmor_close(connection);
  CHECK(whole == VELMOR_OK);
  CHECK(last == "last");
  CHECK(cut == VELMOR_ENDED);
  CHECK(std::strstr(error.text, "inside a frame, 54 of") != nullptr);
  return true;
}

// A bridge that reads nothing more (stopped, or busy with its host) must not hold the app up: the
// close returns while nothing has been read, and what was written is still there for the bridge
// to read, then the end. The client reads only once the close has returned, or, should the close
// wait for it, after a while far longer than a close takes, and the case fails.
bool closeReturnsAtOnceAndWhatWasWrittenStaysForTheBridge(const std::string& endpoint) {
  Served served(endpoint);
  CHECK(served.status == VELMOR_OK);
  auto client = RawClient::connectTo(endpoint);
  CHECK(client != nullptr);
  velmor_connection* connection = served.accept();
  CHECK(connection != nullptr);
  std::string written;
  for (int index = 0; index < 3; ++index) {
    const std::string message = patternPayload(4000, static_cast<uint8_t>(index));
    CHECK(velmor_write(connection, message.data(), message.size(), nullptr) == VELMOR_OK);
    written += frame(message);
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  std::thread app([&] {
    velmor_close(connection);
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    changed.notify_all();
  });
  bool closedFirst = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    closedFirst = changed.wait_for(lock, std::chrono::seconds(20), [&] { return closed; });
  }
  std::string received = client->read(written.size());
  std::string after = client->read(1);
  app.join();
  CHECK(closedFirst);
  CHECK(received == written);
  CHECK(after.empty());
  return true;
}

bool timedOutCallsLeaveListenerAndConnectionUsable(const std::string& endpoint) {
  Served served(endpoint);
  CHECK(served.status == VELMOR_OK);
  velmor_connection* connection = nullptr;
  CHECK(velmor_accept(served.listener, 0, &connection, nullptr) == VELMOR_TIMED_OUT);
  CHECK(velmor_accept(served.listener, 30, &connection, nullptr) == VELMOR_TIMED_OUT);
  auto client = RawClient::connectTo(endpoint);
  CHECK(client != nullptr);
  connection = served.accept();
  CHECK(connection != nullptr);
  const void* message = nullptr;
  size_t length = 0;
  velmor_status nothing = velmor_read(connection, 0, &message, &length, nullptr);
  const std::string whole = frame("patience");
  bool wrote = client->write(whole.substr(0, 7));
  velmor_status half = velmor_read(connection, 30, &message, &length, nullptr);
  wrote = client->write(whole.substr(7)) && wrote;
  velmor_status rest = velmor_read(connection, -1, &message, &length, nullptr);
  std::string got = rest == VELMOR_OK ? text(message, length) : "";
  velmor_close(connection);
  CHECK(nothing == VELMOR_TIMED_OUT);
  CHECK(wrote);
  CHECK(half == VELMOR_TIMED_OUT);
  CHECK(rest == VELMOR_OK);
  CHECK(got == "patience");
  return true;
}

void run(const char* name, const std::function<bool()>& test) {
  bool passed = test();
  std::printf("%s %s\n", passed ? "ok  " : "FAIL", name);
  std::fflush(stdout);
  if (!passed) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmor-app-portable-tests ENDPOINT\n");
    return 2;
  }
  const std::string endpoint = argv[1];
  auto with = [&](bool (*test)(const std::string&)) { return [=] { return test(endpoint); }; };
  run("round trips of 1 byte and of the largest message",
      with(roundTripsOfOneByteAndTheLargestMessage));
  run("many clients at once", with(manyClientsAtOnce));
  if (firstInstanceIsIgnored()) {
    std::printf(
        "skip a second app is refused: this system ignores FILE_FLAG_FIRST_PIPE_INSTANCE\n");
  } else {
    run("a second app is refused", with(aSecondAppIsRefused));
  }
  run("lengths 0 and 1048577 are refused both ways",
      with(lengthsOutsideTheLimitsAreRefusedBothWays));
  run("frames from many threads never interleave", with(framesFromManyThreadsNeverInterleave));
  run("a client that ends inside a frame is the end", with(aClientThatEndsInsideAFrameIsTheEnd));
  run("a close returns at once and what was written stays for the bridge",
      with(closeReturnsAtOnceAndWhatWasWrittenStaysForTheBridge));
  run("timed-out calls leave listener and connection usable",
      with(timedOutCallsLeaveListenerAndConnectionUsable));
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
