// Connections as a local process can abuse them: slow senders must not hold back the window's
// requests, and many parallel sign-ins from a two-write client all get their answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "api_fixture.hpp"
#include "loopback_socket.hpp"

namespace qelvan::api::testing {
namespace {

class ConnectionTest : public ApiTest {};

TEST_F(ConnectionTest, SlowSendersDoNotHoldBackOtherRequests) {
  constexpr int SLOW = 24;
  const std::string request =
      "GET /api/meta HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n";
  std::vector<LoopbackSocket> slow;
  for (int i = 0; i < SLOW; ++i) {
    slow.emplace_back(port());
    ASSERT_TRUE(slow.back().connected());
  }
  // Each slow connection sends its request one byte a second, never finishing in time.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (std::size_t at = 0; !done && at < request.size(); ++at) {
      for (LoopbackSocket& connection : slow) connection.send_all(request.substr(at, 1));
      for (int tick = 0; tick < 10 && !done; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  httplib::Client client("127.0.0.1", port());
  client.set_connection_timeout(std::chrono::seconds(3));
  client.set_read_timeout(std::chrono::seconds(3));
  for (int i = 0; i < 3; ++i) {
    auto answer = client.Get("/api/meta");
    ASSERT_TRUE(answer) << "request " << i << " was held back: " << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
  }
  done = true;
  trickle.join();
  for (LoopbackSocket& connection : slow) connection.close();
}

// Python's http.client writes the headers and the body in two writes; every one of many
// parallel sign-ins made that way gets an answer.
TEST_F(ConnectionTest, ParallelTwoWriteSignInsAreAllAnswered) {
  make_user("amy", "handler", make_tenant("T"));
  constexpr int CLIENTS = 16;
  std::string body = R"({"username":"amy","password":")" + PASSWORD + "\"}";
  std::string head = "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                     "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  std::vector<int> statuses(CLIENTS, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.emplace_back([&, i] {
      LoopbackSocket connection(port());
      if (!connection.connected()) return;
      connection.send_all(head);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      connection.send_all(body);
      statuses[i] = raw_status(connection.receive_to_end());
    });
  }
  for (auto& client : clients) client.join();
  for (int i = 0; i < CLIENTS; ++i) EXPECT_EQ(statuses[i], 200) << "client " << i;
}

}  // namespace
}  // namespace qelvan::api::testing
