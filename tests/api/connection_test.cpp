// Connections as a local process can abuse them: slow senders must not hold back the window's
// requests, and many parallel sign-ins from a two-write client all get their answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "api_fixture.hpp"

namespace qelvan::api::testing {
namespace {

class ConnectionTest : public ApiTest {
 protected:
  int open_connection() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
};

TEST_F(ConnectionTest, SlowSendersDoNotHoldBackOtherRequests) {
  constexpr int SLOW = 24;
  const std::string request =
      "GET /api/meta HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n";
  std::vector<int> slow;
  for (int i = 0; i < SLOW; ++i) {
    int fd = open_connection();
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  // Each slow connection sends its request one byte a second, never finishing in time.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (std::size_t at = 0; !done && at < request.size(); ++at) {
      for (int fd : slow) ::send(fd, request.data() + at, 1, MSG_NOSIGNAL);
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
  for (int fd : slow) ::close(fd);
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
      int fd = open_connection();
      if (fd < 0) return;
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
      std::string response;
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, n);
      ::close(fd);
      statuses[i] = raw_status(response);
    });
  }
  for (auto& client : clients) client.join();
  for (int i = 0; i < CLIENTS; ++i) EXPECT_EQ(statuses[i], 200) << "client " << i;
}

}  // namespace
}  // namespace qelvan::api::testing
