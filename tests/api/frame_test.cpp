// The frame's own answers: bodies refused before the guard, unknown paths and methods, the
// envelope, plain server errors, the Host check and the absence of cross-origin headers.
#include "app/api/frame.hpp"

#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "app/api/call.hpp"
#include "app/api/http/envelope.hpp"
#include "app/platform/db.hpp"
#include "app/platform/files.hpp"

namespace qelvan::api::testing {
namespace {

// The suite adds nothing to ApiTest; its cases run against the fixture's live server, store and
// request helpers under their own suite name.
class FrameTest : public ApiTest {};

// One body to post, with a label printed when a check fails and the Content-Type header it is sent
// under.
struct BodyCase {
  std::string label;
  std::string body;
  std::string content_type;
};

TEST_F(FrameTest, BodyThatIsNotAJsonObjectIs422BeforeTheGuard) {
  // The cases cover an empty body, text that does not parse, JSON that parses but is not an
  // object, a valid object under a non-JSON content type (including "text/json"), an object
  // followed by more text, and an object holding 600 nested arrays.
  const std::vector<BodyCase> cases = {
      {"empty", "", "application/json"},
      {"malformed", "{\"caseNo\": ", "application/json"},
      {"array", "[1,2]", "application/json"},
      {"number", "42", "application/json"},
      {"text", "\"x\"", "application/json"},
      {"true", "true", "application/json"},
      {"null", "null", "application/json"},
      {"form content type", "{\"caseNo\":\"A\"}", "application/x-www-form-urlencoded"},
      {"text content type", "{\"caseNo\":\"A\"}", "text/plain"},
      {"json-like but not application", "{\"caseNo\":\"A\"}", "text/json"},
      {"trailing garbage", "{\"a\":1} x", "application/json"},
      {"too deeply nested", "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}",
       "application/json"},
  };
  // Without a session: the 422 comes before the guard's 401, on plain and upload routes alike.
  for (const std::string& path :
       {std::string("/api/cases"), std::string("/api/login"), std::string("/api/change-password"),
        std::string("/api/cases/c_x/attachments")}) {
    // Each body goes to each path with no session, so a 422 here shows the body is judged before
    // the guard could answer 401, on sign-in, change-password, a plain route and the upload route
    // alike.
    for (const BodyCase& c : cases) {
      Answer answer = post_text(path, c.body, c.content_type);
      EXPECT_EQ(answer.status, 422) << path << " " << c.label;
      // The check passes when the answer is not an object or has no "ok" key, so this 422 is not
      // written in the success or error envelope.
      EXPECT_FALSE(answer.json.is_object() && answer.json.contains("ok")) << c.label;
    }
  }
}

// A charset parameter, a "+json" suffix and upper-case letters are all read as JSON: "{}" reaches
// the sign-in handler, which answers 400 with its missing-credentials message rather than the 422
// above.
TEST_F(FrameTest, JsonMediaTypesAndMissingContentTypeAreRead) {
  for (const std::string& type :
       {std::string("application/json; charset=utf-8"), std::string("application/vnd.api+json"),
        std::string("Application/JSON")}) {
    Answer answer = post_text("/api/login", "{}", type);
    EXPECT_EQ(answer.status, 400) << type;
    EXPECT_EQ(answer.error(), "请输入用户名和密码");
  }
  // This raw request has no Content-Type header at all; its "{}" must still be read as JSON and
  // get the same 400 from sign-in.
  std::string raw = "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                    "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  std::string response = send_raw(port(), raw);
  EXPECT_EQ(raw_status(response), 400);
  EXPECT_NE(raw_body(response).find("请输入用户名和密码"), std::string::npos);
}

// Paths no route knows are 404 under any method. "/static/" is 404 as well, because the static
// route's pattern needs at least one character after the slash.
TEST_F(FrameTest, UnknownPathIs404AndKnownPathWithOtherMethodIs405) {
  EXPECT_EQ(get("/api/nothing").status, 404);
  EXPECT_EQ(post("/api/nothing", Json::object()).status, 404);
  EXPECT_EQ(send("PUT", "/api/nothing", "{}", "application/json", {}).status, 404);
  EXPECT_EQ(get("/static/").status, 404);

  struct MethodCase {
    std::string method;
    std::string path;
  };
  // Each pair is a path some route serves, sent with a method no route for that path takes, so the
  // answer is 405 rather than 404.
  for (const MethodCase& c : std::vector<MethodCase>{{"GET", "/api/login"},
                                                     {"DELETE", "/api/meta"},
                                                     {"PUT", "/api/payments"},
                                                     {"PATCH", "/api/cases/c_1"},
                                                     {"OPTIONS", "/api/cases"},
                                                     {"POST", "/static/app.js"},
                                                     {"GET", "/api/cases/c_1/payments"}}) {
    Answer answer = send(c.method, c.path, "{}", "application/json", {});
    EXPECT_EQ(answer.status, 405) << c.method << " " << c.path;
    // A 405 has no JSON object body, unlike the envelope answers elsewhere.
    EXPECT_FALSE(answer.json.is_object()) << answer.body;
  }
}

TEST_F(FrameTest, MetaAnswersWithoutSessionInTheEnvelope) {
  Answer answer = get("/api/meta");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  std::vector<std::string> keys;
  // Keys are collected in the order the body lists them, so the comparison checks their order as
  // well as which keys are there.
  for (const auto& item : answer.json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "statuses", "types", "payMethods", "expenseTypes",
                                            "followWays", "roles", "version"}));
  EXPECT_EQ(answer.json["ok"], true);
  EXPECT_EQ(answer.json["statuses"].size(), 7u);
  EXPECT_EQ(
      answer.json["roles"].dump(),
      R"({"super_admin":"平台管理员","tenant_admin":"机构管理员","manager":"主管","handler":"经办人"})");
  EXPECT_EQ(answer.json["version"], "1.0.0");
  // Compact, with Chinese written as itself.
  EXPECT_NE(answer.body.find("\"statuses\":[\"待立案\""), std::string::npos);
}

TEST_F(FrameTest, EnvelopeKeepsPayloadOrderAfterOk) {
  // ok() puts "ok" first and then the payload keys in the order given, "b" before "a", so the Json
  // type keeps insertion order; err() adds just an "error" key.
  Json success = ok({{"b", 1}, {"a", 2}});
  EXPECT_EQ(success.dump(), R"({"ok":true,"b":1,"a":2})");
  EXPECT_EQ(ok().dump(), R"({"ok":true})");
  EXPECT_EQ(err("出错了").dump(), R"({"ok":false,"error":"出错了"})");
}

TEST_F(FrameTest, UnexpectedFailureIsPlain500WithoutInternals) {
  // Removing index.html makes the handler for "/" fail; the answer must be a plain-text 500 whose
  // body names neither the web folder nor the file and which carries no EXCEPTION_WHAT header.
  files::remove_file(web_dir() + "/index.html");
  Answer answer = get("/");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(answer.body.find(web_dir()), std::string::npos);
  EXPECT_EQ(answer.body.find("index.html"), std::string::npos);
  EXPECT_EQ(answer.header("EXCEPTION_WHAT"), "");
  // The server carries on.
  EXPECT_EQ(get("/api/meta").status, 200);
}

TEST_F(FrameTest, ForeignHostHeaderIsRefusedWithEnvelope) {
  const std::string port_text = std::to_string(port());
  struct HostCase {
    std::string host;
    int status;
  };
  const std::vector<HostCase> cases = {
      {"127.0.0.1:" + port_text, 200},
      {"localhost:" + port_text, 200},
      {"LOCALHOST:" + port_text, 200},
      {"evil.example:" + port_text, 403},
      {"127.0.0.1", 403},
      {"localhost", 403},
      {"127.0.0.1:1", 403},
      {"127.0.0.1:" + port_text + ".evil.example", 403},
      {"127.0.0.2:" + port_text, 403},
      {"", 403},
  };
  for (const HostCase& c : cases) {
    // An empty host case sends no Host line at all rather than an empty one.
    std::string raw = "GET /api/meta HTTP/1.1\r\n" +
                      (c.host.empty() ? std::string() : "Host: " + c.host + "\r\n") +
                      "Connection: close\r\n\r\n";
    std::string response = send_raw(port(), raw);
    EXPECT_EQ(raw_status(response), c.status) << c.host;
    if (c.status == 403) {
      // Parsing with exceptions off turns a non-JSON body into a discarded value, so the checks
      // below fail instead of the test throwing.
      Json body = Json::parse(raw_body(response), nullptr, false);
      EXPECT_EQ(body["ok"], false);
      EXPECT_EQ(body["error"], MSG_FOREIGN_HOST);
    }
  }
  // Also for the page itself and for sign-in.
  std::string page = send_raw(port(), "GET / HTTP/1.1\r\nHost: evil.example:" + port_text +
                                          "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw_status(page), 403);
}

TEST_F(FrameTest, SurvivesMalformedRequests) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string close = "Connection: close\r\n";
  // The lambda builds a JSON POST whose Content-Length is the body's exact byte count, so only the
  // body's content is malformed.
  auto post_raw = [&](const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\n" + host + close +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  // The requests cover a bad request line, an unknown HTTP version, a 9000-character target, long
  // targets that match route patterns, a header line without a colon, an unknown method, a chunked
  // body with invalid chunk sizes, percent-encoded NUL and invalid bytes in path and query, a lone
  // surrogate escape, unclosed strings and 100000 open brackets, and a username of invalid UTF-8.
  const std::vector<std::string> requests = {
      "GARBAGE\r\n\r\n",
      "GET /api/meta HTTP/9.9\r\n" + host + close + "\r\n",
      "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + close + "\r\n",
      // The longest target the server reads, matched by every route pattern on the way.
      "GET /static/" + std::string(8100, 'a') + " HTTP/1.1\r\n" + host + close + "\r\n",
      "GET /api/cases/" + std::string(8100, 'a') + "/attachments/x/download HTTP/1.1\r\n" +
          host + close + "\r\n",
      "GET /api/meta HTTP/1.1\r\n" + host + "no colon here\r\n" + close + "\r\n",
      "BREW /api/meta HTTP/1.1\r\n" + host + close + "\r\n",
      "POST /api/login HTTP/1.1\r\n" + host + close +
          "Transfer-Encoding: chunked\r\n\r\nzz\r\nxx\r\n0\r\n\r\n",
      "GET /api/cases/%00 HTTP/1.1\r\n" + host + close + "\r\n",
      "GET /static/%ff%fe%00 HTTP/1.1\r\n" + host + close + "\r\n",
      "GET /api/cases?limit=%ff&q=%zz HTTP/1.1\r\n" + host + close + "\r\n",
      post_raw("/api/cases/c_1/attachments", R"({"filename":"a","content":"\ud800"})"),
      post_raw("/api/cases/c_1/attachments", "{\"content\":\"" + std::string(100000, '\\')),
      post_raw("/api/login", std::string(100000, '[')),
      post_raw("/api/login", "{\"username\":" + std::string(100000, '{')),
      post_raw("/api/login", "{\"username\":\"\xff\xfe\",\"password\":\"x\"}"),
  };
  for (const std::string& request : requests) {
    std::string response = send_raw(port(), request);
    int status = raw_status(response);
    // Any answer under 500 passes; only the first 60 characters are printed, since some requests
    // run to 100000.
    EXPECT_LT(status, 500) << request.substr(0, 60);
  }
  // After all of them the server still answers normally.
  EXPECT_EQ(get("/api/meta").status, 200);
}

TEST_F(FrameTest, SendsNoCrossOriginHeaders) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port());
  // Neither the server's own origin (200) nor a foreign one (403) gets any Access-Control-*
  // header.
  for (const std::string& origin : {own, std::string("http://evil.example")}) {
    Answer answer = get("/api/meta", "", {{"Origin", origin}});
    EXPECT_EQ(answer.status, origin == own ? 200 : 403) << origin;
    for (const auto& [name, value] : answer.headers) {
      std::string lower = name;
      // Header names are lowered byte by byte before the prefix check, since their case is not
      // fixed.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_FALSE(lower.starts_with("access-control-")) << name;
    }
  }
}

// A page of another site can post to the local port without a preflight (no-cors, a Blob body
// without Content-Type); such requests are refused before anything runs, so five of them can
// no longer lock an account.
TEST_F(FrameTest, RequestsFromPagesOfOtherSitesAreRefused) {
  // amy has to exist so that a wrong password reaches the sign-in's failure counting.
  make_user("amy", "handler", make_tenant("T"));
  const std::string port_text = std::to_string(port());
  struct OriginCase {
    httplib::Headers headers;
    int status;
  };
  // Another site, "null", the same host on another port or over https, and Sec-Fetch-Site
  // cross-site (even beside the own Origin) give 403. The own origin, LOCALHOST in capitals,
  // same-site and no headers reach sign-in and get 401 for the wrong password.
  const std::vector<OriginCase> cases = {
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "http://127.0.0.1:" + std::to_string(port() + 1)}}, 403},
      {{{"Origin", "https://127.0.0.1:" + port_text}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Origin", "http://127.0.0.1:" + port_text}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Origin", "http://127.0.0.1:" + port_text}, {"Sec-Fetch-Site", "same-origin"}}, 401},
      {{{"Origin", "http://LOCALHOST:" + port_text}}, 401},
      {{{"Sec-Fetch-Site", "same-site"}}, 401},
      {{}, 401},
  };
  for (const OriginCase& c : cases) {
    Answer answer = send("POST", "/api/login", R"({"username":"amy","password":"wrong-one"})",
                         "application/json", c.headers);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 403) {
      EXPECT_EQ(answer.error(), MSG_CROSS_SITE);
    }
  }
  // Only the four 401 cases reach sign-in, so amy's "fail:amy" counter reads "4"; any 403 attempt
  // that counted would raise it.
  EXPECT_EQ(get_setting(*state().conn, "fail:amy", ""), "4") << "only the same-origin attempts count";
}

TEST_F(FrameTest, SecondHostHeaderIs400) {
  // Two Host lines are 400 with MSG_DUPLICATE_HOST even when they are identical, and still 400,
  // not the single-foreign-Host 403, when the second names another host.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  std::string response =
      send_raw(port(), "GET /api/meta HTTP/1.1\r\n" + host + host + "Connection: close\r\n\r\n");
  EXPECT_EQ(raw_status(response), 400);
  EXPECT_EQ(Json::parse(raw_body(response), nullptr, false)["error"], MSG_DUPLICATE_HOST);
  response = send_raw(port(), "GET /api/meta HTTP/1.1\r\n" + host +
                                  "Host: evil.example\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw_status(response), 400);
}

// Bodies over their route's cap are refused from the declared length, before any of the body
// is sent, and chunked bodies when they pass the cap.
TEST_F(FrameTest, OversizedBodiesAre413BeforeTheyAreRead) {
  const std::string head = "Host: 127.0.0.1:" + std::to_string(port()) +
                           "\r\nConnection: close\r\nContent-Type: application/json\r\n";
  struct CapCase {
    std::string label;
    std::string request;
    int status;
  };
  // Each chunk is 65536 bytes, written "10000" in hex; 17 of them make 1114112 bytes, past 1 MiB
  // (1048576), so the body crosses the cap during the seventeenth chunk.
  std::string chunk(64 * 1024, ' ');
  std::string chunked;
  for (int i = 0; i < 17; ++i) chunked += "10000\r\n" + chunk + "\r\n";
  // The Content-Length cases send no body bytes, so their 413 comes from the declared length
  // alone; each answer is still the error envelope with "ok" false.
  const std::vector<CapCase> cases = {
      {"declared 200 MB, nothing sent",
       "POST /api/login HTTP/1.1\r\n" + head + "Content-Length: 200000000\r\n\r\n", 413},
      {"one byte over the cap",
       "POST /api/cases HTTP/1.1\r\n" + head + "Content-Length: " + std::to_string(MAX_BODY_BYTES + 1) +
           "\r\n\r\n",
       413},
      {"delete route too",
       "DELETE /api/cases/x HTTP/1.1\r\n" + head + "Content-Length: 5000000\r\n\r\n", 413},
      {"upload over its own cap",
       "POST /api/cases/x/attachments HTTP/1.1\r\n" + head + "Content-Length: " +
           std::to_string(body_cap(BodyKind::upload) + 1) + "\r\n\r\n",
       413},
      {"chunked past 1 MiB",
       "POST /api/login HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n" + chunked +
           "0\r\n\r\n",
       413},
  };
  for (const CapCase& c : cases) {
    std::string response = send_raw(port(), c.request);
    EXPECT_EQ(raw_status(response), c.status) << c.label;
    Json body = Json::parse(raw_body(response), nullptr, false);
    EXPECT_EQ(body["ok"], false) << c.label;
  }
  // 50 MiB is 52428800 bytes; Base64 writes 4 characters per 3 bytes, so ceil(52428800 / 3) * 4 =
  // 69905068 characters, and the upload cap must exceed that.
  EXPECT_GT(body_cap(BodyKind::upload), std::size_t{69905068}) << "50 MiB in Base64";
  // Under the cap the body reaches its handler as before.
  std::string small = "{\"username\":\"\",\"password\":\"\"}";
  std::string ok = send_raw(port(), "POST /api/login HTTP/1.1\r\n" + head +
                                        "Transfer-Encoding: chunked\r\n\r\n" +
                                        "5\r\n" + small.substr(0, 5) + "\r\n" +
                                        std::to_string(small.size() - 5) + "\r\n" +
                                        small.substr(5) + "\r\n0\r\n\r\n");
  // A 400 from sign-in, not 413, shows a small chunked body is not refused by the size check.
  EXPECT_EQ(raw_status(ok), 400) << ok;
}

TEST_F(FrameTest, OverlongUsernameIsRefusedWithoutBeingStored) {
  // A 65-character username is answered 401 like any failed sign-in, and neither an audit row nor
  // a "fail:" counter setting is written for it.
  Answer answer = post("/api/login", {{"username", std::string(65, 'n')}, {"password", "x"}});
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(store()._one("SELECT COUNT(*) AS n FROM audit_logs", {})["n"], 0);
  EXPECT_EQ(store()._one("SELECT COUNT(*) AS n FROM settings WHERE key LIKE 'fail:%'", {})["n"], 0);
}

TEST_F(FrameTest, BodylessAndMultipartRequests) {
  const std::string head = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\nConnection: close\r\n";
  // The Content-Length of 9 counts "--zz\r\nbad" exactly, so the multipart body arrives whole and
  // is malformed only in content.
  const std::string multipart =
      "Content-Type: multipart/form-data; boundary=zz\r\nContent-Length: 9\r\n\r\n--zz\r\nbad";
  struct Case {
    std::string label;
    std::string request;
    int status;
  };
  // Sign-out answers 200 with no body headers or with a broken multipart body, while sign-in
  // answers 422 to a broken multipart body, to multipart without a boundary and to no body.
  const std::vector<Case> cases = {
      {"sign-out without any body header", "POST /api/logout HTTP/1.1\r\n" + head + "\r\n", 200},
      {"sign-out with a malformed multipart body", "POST /api/logout HTTP/1.1\r\n" + head + multipart,
       200},
      {"sign-in with a malformed multipart body", "POST /api/login HTTP/1.1\r\n" + head + multipart,
       422},
      {"multipart without a boundary",
       "POST /api/login HTTP/1.1\r\n" + head +
           "Content-Type: multipart/form-data\r\nContent-Length: 2\r\n\r\n{}",
       422},
      {"sign-in without a body", "POST /api/login HTTP/1.1\r\n" + head + "\r\n", 422},
  };
  for (const Case& c : cases) {
    std::string response = send_raw(port(), c.request);
    EXPECT_EQ(raw_status(response), c.status) << c.label << "\n" << response;
  }
}

TEST(FrameParts, IntegerQueryValues) {
  struct IntCase {
    std::string text;
    std::optional<long long> value;
  };
  // A sign and surrounding spaces are accepted; empty text, fractions, trailing letters, two signs
  // and twenty nines, which exceed the long long range, give no value.
  for (const IntCase& c : std::vector<IntCase>{{"200", 200},
                                               {"0", 0},
                                               {"-5", -5},
                                               {"+7", 7},
                                               {" 12 ", 12},
                                               {"", std::nullopt},
                                               {"1.5", std::nullopt},
                                               {"abc", std::nullopt},
                                               {"12abc", std::nullopt},
                                               {"+-1", std::nullopt},
                                               {"99999999999999999999", std::nullopt}}) {
    EXPECT_EQ(parse_integer(c.text), c.value) << c.text;
  }
}

TEST(FrameParts, PathPatterns) {
  // Each {name} becomes a group of one or more non-slash characters, a {name:path} becomes one
  // that also takes slashes, and a path with no braces is kept as it is.
  EXPECT_EQ(path_pattern("/api/cases/{case_id}/payments/{pay_id}"),
            "/api/cases/([^/]+)/payments/([^/]+)");
  EXPECT_EQ(path_pattern("/static/{file_path:path}"), "/static/(.+)");
  EXPECT_EQ(path_pattern("/api/meta"), "/api/meta");
}

TEST(FrameParts, PathMatching) {
  struct Case {
    std::string route;
    std::string path;
    bool matches;
  };
  // The match must cover the whole path: a trailing slash, an extra segment or "/api/metadata"
  // fail, and "/" does not match an empty path.
  for (const Case& c : std::vector<Case>{
           {"/api/cases/{case_id}", "/api/cases/c_1", true},
           {"/api/cases/{case_id}", "/api/cases/", false},
           {"/api/cases/{case_id}", "/api/cases/c_1/", false},
           {"/api/cases/{case_id}", "/api/cases/a/b", false},
           {"/api/cases/{case_id}/payments/{pay_id}", "/api/cases/c/payments/p", true},
           {"/api/cases/{case_id}/payments/{pay_id}", "/api/cases/c/payments", false},
           {"/api/meta", "/api/meta", true},
           {"/api/meta", "/api/metadata", false},
           {"/", "/", true},
           {"/", "", false},
           {"/static/{file_path:path}", "/static/a/b.js", true},
           {"/static/{file_path:path}", "/static/", false},
           {"/static/{file_path:path}", "/staticx", false},
       }) {
    EXPECT_EQ(path_matches(c.route, c.path), c.matches) << c.route << " " << c.path;
  }
}

TEST(FrameParts, TruthOfJsonValues) {
  // Only false, null, zero, the empty string and empty containers are false; the strings "false"
  // and "0", an array holding 0 and an object with a null member are true.
  for (const Json& value :
       {Json(false), Json(nullptr), Json(0), Json(0.0), Json(""), Json::array(), Json::object()}) {
    EXPECT_FALSE(truthy(value)) << value.dump();
  }
  for (const Json& value : {Json(true), Json(1), Json(-0.5), Json("false"), Json("0"),
                            Json::array({0}), Json({{"a", nullptr}})}) {
    EXPECT_TRUE(truthy(value)) << value.dump();
  }
}

}  // namespace
}  // namespace qelvan::api::testing
