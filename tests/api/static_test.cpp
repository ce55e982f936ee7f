// The page and its files: index.html at "/", files under /static/ by extension, and nothing
// outside the web directory however the path is written.
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "app/api/http/static_files.hpp"

namespace qelvan::api::testing {
namespace {

// Fixture whose fetch writes the target into the request line unchanged, so the server sees every
// escape and slash exactly as listed.
class StaticTest : public ApiTest {
 protected:
  // Sends a GET for the target with the fixture's port in Host and Connection: close, and returns
  // the whole raw response for raw_status and raw_body to split.
  std::string fetch(const std::string& target) {
    return send_raw(port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port()) + "\r\nConnection: close\r\n\r\n");
  }
};

TEST_F(StaticTest, RootServesIndexHtml) {
  Answer answer = get("/");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "<!doctype html><title>QELVAN</title>");
  EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(StaticTest, FilesByPathWithTypeByExtension) {
  struct Case {
    std::string path;
    std::string type;
    std::string body;
  };
  // Each case gives a path, the expected Content-Type and, when not empty, the exact body.
  // "/static/./app.css" shows that a single-dot segment resolves to the same file.
  for (const Case& c : std::vector<Case>{
           {"/static/app.js", "text/javascript; charset=utf-8", "console.log('app');"},
           {"/static/app.css", "text/css; charset=utf-8", "body{}"},
           {"/static/assets/logo.svg", "image/svg+xml", "<svg/>"},
           {"/static/index.html", "text/html; charset=utf-8", ""},
           {"/static/./app.css", "text/css; charset=utf-8", "body{}"},
       }) {
    Answer answer = get(c.path);
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.header("Content-Type"), c.type) << c.path;
    // An empty expected body means only status and type are checked, as for index.html fetched
    // under /static/.
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body) << c.path;
    }
  }
  // A missing file answers 404, just as the existing assets folder does.
  EXPECT_EQ(get("/static/missing.js").status, 404);
  EXPECT_EQ(get("/static/assets").status, 404);  // a folder is not a file
}

TEST_F(StaticTest, NothingOutsideTheWebDirectory) {
  // Each target tries to reach outside the web directory: plain and percent-encoded dot-dot
  // segments in either case, encoded slashes and backslashes, doubled or encoded leading slashes,
  // symbolic links that lead outside, and an encoded NUL before a second extension.
  const std::vector<std::string> attempts = {
      "/static/../secret.txt",
      "/static/%2e%2e/secret.txt",
      "/static/%2E%2E%2Fsecret.txt",
      "/static/assets/../../secret.txt",
      "/static/assets%2f..%2f..%2fsecret.txt",
      "/static/..%5csecret.txt",
      "/static/..\\secret.txt",
      "/static//etc/passwd",
      "/static/%2fetc%2fpasswd",
      "/static/leak.txt",       // a symbolic link to a file outside
      "/static/up/secret.txt",  // a symbolic link to a folder outside
      "/static/app.js%00.css",
      "/static/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
  };
  for (const std::string& target : attempts) {
    std::string response = fetch(target);
    int status = raw_status(response);
    // Either 404 or 400 passes; any other status fails and prints the target along with what it
    // gave.
    EXPECT_TRUE(status == 404 || status == 400) << target << " gave " << status;
    // The body may contain neither the reason text nor "root:", the start of a Unix passwd line.
    EXPECT_EQ(raw_body(response).find("outside the web directory"), std::string::npos) << target;
    EXPECT_EQ(raw_body(response).find("root:"), std::string::npos) << target;
  }
}

// resolve_web_file must give std::nullopt for each decoded relative path against "/tmp": empty,
// absolute, bare or embedded dot-dot, backslashes, and "a/..", which names the base itself.
TEST(StaticFiles, ResolveRefusesEscapes) {
  // Direct checks of the resolver with texts a decoded path can hold.
  for (const char* relative :
       {"", "/etc/passwd", "..", "../x", "a/../../x", "a\\b", "a/..", "..\\x"}) {
    EXPECT_EQ(resolve_web_file("/tmp", relative), std::nullopt) << relative;
  }
}

// The extension is matched regardless of ASCII case and is taken only from the last path segment,
// so "dir.v1/noext" has none. Non-ASCII names work, and the fallback type is
// application/octet-stream.
TEST(StaticFiles, ContentTypes) {
  EXPECT_EQ(content_type_for("APP.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("a.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("noext"), "application/octet-stream");
  EXPECT_EQ(content_type_for("dir.v1/noext"), "application/octet-stream");
  EXPECT_EQ(content_type_for("报告.pdf"), "application/pdf");
}

}  // namespace
}  // namespace qelvan::api::testing
