// "Expect: 100-continue": a request the frame refuses from its headers is answered at once,
// without the interim "100 Continue" that would invite its body; an accepted one is invited.
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "app/api/frame.hpp"
#include "loopback_socket.hpp"

namespace qelvan::api::testing {
namespace {

class ExpectContinueTest : public ApiTest {};

//! A loopback connection that sends the request head only and reads what comes back first.
class HeadOnly {
 public:
  explicit HeadOnly(int port) : connection_(port) {}

  bool send_text(const std::string& text) { return connection_.send_all(text); }

  //! Everything received until a blank line ends a head, or `wait_ms` passes without data.
  std::string read_head(int wait_ms = 5000) {
    std::string got;
    char buffer[4096];
    // Stops at the first blank line found anywhere in what has been gathered, so bytes after it (a
    // body, or a second head sent in the same read) come back as well; an empty string means
    // nothing arrived within `wait_ms` or the peer closed.
    while (got.find("\r\n\r\n") == std::string::npos) {
      // The wait restarts before each read, so a head that arrives in pieces can take longer than
      // `wait_ms` in all.
      if (!connection_.readable(wait_ms)) break;
      long n = connection_.receive(buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  LoopbackSocket connection_;
};

// With no CRLF in `response`, `find` gives npos and the whole string comes back, so an empty or
// cut-off response still compares cleanly.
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
  // Every case declares a body that is never sent; the 1ull << 40 length shows that the answer is
  // decided from the Content-Length alone, before any body byte is read.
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
    // The status line must be the refusal itself, not "100 Continue", so the first head read must
    // already start with it.
    std::string response = connection.read_head();
    EXPECT_EQ(first_line(response), c.first_line) << c.label;
    // A second, shorter read collects a body that came in a later packet; the search runs over
    // both reads together, so body text found in the first read counts too.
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
  // The interim answer must come while the body is still unsent.
  EXPECT_EQ(first_line(connection.read_head()), "HTTP/1.1 100 Continue");
  ASSERT_TRUE(connection.send_text(body));
  std::string answer = connection.read_head();
  // The empty object is answered with 400 here; what matters is that a real answer follows the
  // invited body on the same connection.
  EXPECT_EQ(first_line(answer), "HTTP/1.1 400 Bad Request");
}

}  // namespace
}  // namespace qelvan::api::testing
