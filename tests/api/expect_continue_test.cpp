// "Expect: 100-continue": a request the frame refuses from its headers is answered at once,
// without the interim "100 Continue" that would invite its body; an accepted one is invited.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "app/api/frame.hpp"

namespace qelvan::api::testing {
namespace {

class ExpectContinueTest : public ApiTest {};

//! A loopback connection that sends the request head only and reads what comes back first.
class HeadOnly {
 public:
  explicit HeadOnly(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~HeadOnly() { ::close(fd_); }

  bool send_text(const std::string& text) {
    std::size_t sent = 0;
    while (connected_ && sent < text.size()) {
      ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return connected_;
  }

  //! Everything received until a blank line ends a head, or `wait_ms` passes without data.
  std::string read_head(int wait_ms = 5000) {
    std::string got;
    char buffer[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      pollfd fd{fd_, POLLIN, 0};
      if (::poll(&fd, 1, wait_ms) <= 0) break;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string first_line(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

TEST_F(ExpectContinueTest, RefusalsFromTheHeadersComeAtOnceWithoutContinue) {
  struct Case {
    std::string label;
    std::string method;
    std::string path;
    std::string host;
    std::uint64_t length;
    std::string first_line;
    std::string body_text;  // a piece of the answer's body
  };
  const std::string host = "127.0.0.1:" + std::to_string(port());
  const std::vector<Case> cases = {
      {"object body over its cap", "POST", "/api/cases", host, MAX_BODY_BYTES + 1,
       "HTTP/1.1 413 Payload Too Large", "请求内容过大"},
      {"far over the cap", "PUT", "/api/cases/c_1", host, 1ull << 40,
       "HTTP/1.1 413 Payload Too Large", "请求内容过大"},
      {"upload over its cap", "POST", "/api/cases/c_1/attachments", host,
       body_cap(BodyKind::upload) + 1, "HTTP/1.1 413 Payload Too Large", "\"ok\":false"},
      {"foreign host", "POST", "/api/cases", "example.com", 10, "HTTP/1.1 403 Forbidden",
       MSG_FOREIGN_HOST},
      {"unknown path", "POST", "/api/nothing", host, 10, "HTTP/1.1 404 Not Found", "404"},
  };
  for (const Case& c : cases) {
    HeadOnly connection(port());
    ASSERT_TRUE(connection.send_text(c.method + " " + c.path + " HTTP/1.1\r\nHost: " + c.host +
                                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(c.length) +
                                     "\r\nExpect: 100-continue\r\n\r\n"))
        << c.label;
    std::string response = connection.read_head();
    EXPECT_EQ(first_line(response), c.first_line) << c.label;
    std::string rest = response + connection.read_head(2000);
    EXPECT_NE(rest.find(c.body_text), std::string::npos) << c.label << ": " << rest;
    EXPECT_NE(rest.find("Connection: close"), std::string::npos) << c.label;
  }
}

TEST_F(ExpectContinueTest, AnAcceptableBodyIsInvitedAndThenAnswered) {
  HeadOnly connection(port());
  const std::string body = "{}";
  ASSERT_TRUE(connection.send_text("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(port()) +
                                   "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                   "Expect: 100-continue\r\n\r\n"));
  EXPECT_EQ(first_line(connection.read_head()), "HTTP/1.1 100 Continue");
  ASSERT_TRUE(connection.send_text(body));
  std::string answer = connection.read_head();
  EXPECT_EQ(first_line(answer), "HTTP/1.1 400 Bad Request");
}

}  // namespace
}  // namespace qelvan::api::testing
