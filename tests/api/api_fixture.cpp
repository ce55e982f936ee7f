/*
 * Provides the API test fixture and raw HTTP helpers. SetUp creates a temporary directory with a
 * data layout and a small web directory, including two symlinks that lead outside it, then calls
 * start. start creates the App, runs the server on a thread and polls /api/meta until it answers
 * 200. stop, restart and move_to_fresh_data_dir rebuild the App around a layout. Every request
 * helper goes through send, which in TLS builds hands the request to tls_transport instead.
 */
#include "api_fixture.hpp"

#include <chrono>
#include <cstdlib>

#include "app/platform/clock.hpp"
#include "app/platform/files.hpp"
#include "app/platform/net.hpp"
#include "app/store/store.hpp"
#include "guard/file_primitives.hpp"
#include "loopback_socket.hpp"
#ifdef QELVAN_API_TESTS_OVER_TLS
#include "tls_transport.hpp"
#endif

namespace qelvan::api::testing {

const std::string ApiTest::PASSWORD = "api-test-Pa55word";

// An absent header and an empty header both return "".
std::string Answer::header(const std::string& name) const {
  auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

// Returns "" unless the body parsed to an object with a string "error"; a body that failed to
// parse is not an object.
std::string Answer::error() const {
  return json.is_object() && json.contains("error") && json["error"].is_string()
             ? json["error"].get<std::string>()
             : "";
}

// Uppercase digits are rejected, and the length must match exactly.
bool lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Each full 3-byte group becomes a 24-bit value, split into four 6-bit indices. A 1-byte tail
// gives two characters plus "==": for "M" (0x4D), v is 0x4D0000, v>>18 is 19 ('T') and (v>>12)&63
// is 16 ('Q'), giving "TQ==". A 2-byte tail gives three characters plus "=".
std::string base64_encode(std::string_view bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The output length is ceil(n/3)*4 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // i + 2 < size holds only while a whole group of three bytes remains.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string send_raw(int port, const std::string& raw) {
  LoopbackSocket connection(port);
  // Returns "" when no connection could be made.
  if (!connection.connected()) return "";
  connection.send_all(raw);
  // Read one response: up to its Content-Length when it has one (the server may keep the
  // connection open after a refused request line), else until the server closes.
  std::string response;
  char buffer[4096];
  long n;
  while ((n = connection.receive(buffer, sizeof buffer)) > 0) {
    response.append(buffer, static_cast<std::size_t>(n));
    auto end = response.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto length_at = response.find("Content-Length: ");
    // Content-Length counts only if it appears before the end of the headers. The match is
    // exact-case, so a differently written header leaves the loop reading until the server closes.
    if (length_at == std::string::npos || length_at > end) continue;
    // 16 is the length of "Content-Length: ".
    std::size_t length = std::stoul(response.substr(length_at + 16));
    // The body is complete once the buffer reaches the header end plus 4 separator bytes plus the
    // declared length.
    if (response.size() >= end + 4 + length) break;
  }
  return response;
}

// The code sits at bytes 9 to 11 of "HTTP/1.x NNN ...", so "HTTP/1.1 404 Not Found" gives 404.
// Shorter or non-HTTP/1 text gives 0.
int raw_status(const std::string& response) {
  if (response.size() < 12 || !response.starts_with("HTTP/1.")) return 0;
  return std::atoi(response.substr(9, 3).c_str());
}

std::string raw_body(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

void ApiTest::SetUp() {
  std::string pattern = ::testing::TempDir() + "qelvan-api-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the created directory's path.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  layout_ = ensure_layout(dir_ + "/home");
  web_dir_ = dir_ + "/web";
  files::make_dirs(web_dir_ + "/assets");
  files::write_all(web_dir_ + "/index.html", "<!doctype html><title>QELVAN</title>");
  files::write_all(web_dir_ + "/app.js", "console.log('app');");
  files::write_all(web_dir_ + "/app.css", "body{}");
  files::write_all(web_dir_ + "/assets/logo.svg", "<svg/>");
  files::write_all(dir_ + "/secret.txt", "outside the web directory");
  // leak.txt links to a file outside the web directory, and "up" links to the temporary directory
  // itself, giving tests links that lead out of it.
  guard::primitives().symlink((dir_ + "/secret.txt").c_str(), (web_dir_ + "/leak.txt").c_str());
  guard::primitives().symlink(dir_.c_str(), (web_dir_ + "/up").c_str());

  start();
}

void ApiTest::start() {
  app_ = create_app(layout_, web_dir_);
  port_ = find_free_port();
  // port_ is set before the thread starts, because the lambda reads it through this.
  server_thread_ = std::thread([this] { run_server(*app_, "127.0.0.1", port_); });
  httplib::Client client("127.0.0.1", port_);
  // The loop polls up to 500 times, 10 ms apart, so about five seconds. The TLS transport is
  // attached only once the server answers.
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (auto res = client.Get("/api/meta"); res && res->status == 200) {
#ifdef QELVAN_API_TESTS_OVER_TLS
      tls_transport::attach(*app_, layout_);
#endif
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "the API did not start";
}

void ApiTest::stop() {
  // stop_server is called before join so the thread's run_server can return; app_ is reset only
  // after the thread has ended.
  if (app_) stop_server(*app_);
  if (server_thread_.joinable()) server_thread_.join();
  app_.reset();
}

void ApiTest::restart() {
  stop();
  start();
}

void ApiTest::move_to_fresh_data_dir() {
  stop();
  // ++fresh_dirs_ names home-1, home-2 and so on. The earlier home stays on disk until TearDown
  // removes dir_.
  layout_ = ensure_layout(dir_ + "/home-" + std::to_string(++fresh_dirs_));
  start();
}

void ApiTest::TearDown() {
  // The fixed clock is cleared first, so a fixed time cannot carry into the next test. The server
  // is stopped before its files are removed.
  clock::set_fixed(std::nullopt);
  stop();
  files::remove_tree_quietly(dir_);
}

std::string ApiTest::make_tenant(const std::string& code) {
  // The tenant's name is a fixed prefix followed by the code.
  return store().create_tenant(code, "机构" + code)["id"].get<std::string>();
}

std::string ApiTest::make_user(const std::string& username, const std::string& role,
                               const std::optional<std::string>& tenant_id) {
  return store()
      .create_user(username, PASSWORD, role, tenant_id, username + "的名字")["id"]
      .get<std::string>();
}

// EXPECT rather than ASSERT lets the test go on. A failed sign-in returns "", and auth then sends
// no Authorization header.
std::string ApiTest::sign_in(const std::string& username, const std::string& password) {
  Answer answer = post("/api/login", {{"username", username}, {"password", password}});
  EXPECT_EQ(answer.status, 200) << answer.body;
  return answer.json.value("token", "");
}

Answer ApiTest::send(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& content_type, httplib::Headers headers) {
#ifdef QELVAN_API_TESTS_OVER_TLS
  // In TLS builds, every request returns here, and the plain client below is not used.
  return tls_transport::send(method, path, body, content_type, headers);
#endif
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(120, 0);
  client.set_write_timeout(120, 0);
  // A method outside the six listed leaves this Unknown result, so the Answer keeps status 0.
  httplib::Result result{nullptr, httplib::Error::Unknown};
  if (method == "GET") {
    result = client.Get(path, headers);
  } else if (method == "POST") {
    result = client.Post(path, headers, body, content_type);
  } else if (method == "PUT") {
    result = client.Put(path, headers, body, content_type);
  } else if (method == "DELETE") {
    result = client.Delete(path, headers);
  } else if (method == "PATCH") {
    result = client.Patch(path, headers, body, content_type);
  } else if (method == "OPTIONS") {
    result = client.Options(path, headers);
  }
  Answer answer;
  if (!result) return answer;
  answer.status = result->status;
  answer.body = result->body;
  answer.headers = result->headers;
  // Parsing with exceptions off yields a discarded value for a non-JSON body instead of throwing.
  answer.json = Json::parse(answer.body, nullptr, false);
  return answer;
}

namespace {
httplib::Headers auth(const std::string& token) {
  if (token.empty()) return {};
  return {{"Authorization", "Bearer " + token}};
}
}  // namespace

Answer ApiTest::get(const std::string& path, const std::string& token, httplib::Headers headers) {
  // merge moves the bearer header into the caller's headers; the caller's own headers are kept.
  headers.merge(auth(token));
  return send("GET", path, "", "", headers);
}

Answer ApiTest::post(const std::string& path, const Json& body, const std::string& token) {
  return send("POST", path, body.dump(), "application/json", auth(token));
}

Answer ApiTest::post_text(const std::string& path, const std::string& body,
                          const std::string& content_type, const std::string& token) {
  return send("POST", path, body, content_type, auth(token));
}

Answer ApiTest::put(const std::string& path, const Json& body, const std::string& token) {
  return send("PUT", path, body.dump(), "application/json", auth(token));
}

Answer ApiTest::del(const std::string& path, const std::string& token) {
  return send("DELETE", path, "", "", auth(token));
}

Json ApiTest::create_case(const std::string& token, const std::string& case_no, Json extra) {
  Json body = {{"caseNo", case_no}, {"insured", "某物流公司"}, {"recoverTarget", 100000}};
  // update lets keys in extra replace the defaults or add new fields before the case is posted.
  body.update(extra);
  Answer answer = post("/api/cases", body, token);
  EXPECT_EQ(answer.status, 200) << answer.body;
  // Returns null when the reply has no "case" field.
  return answer.json.value("case", Json());
}

Json ApiTest::last_audit(const std::string& action) {
  // The first matching row in audit_logs' order is returned; null when no row matches.
  for (const Json& row : store().audit_logs(std::nullopt, -1)) {
    if (row["action"] == action) return row;
  }
  return Json();
}

Json ApiTest::audit_rows(const std::string& action) {
  Json rows = Json::array();
  for (const Json& row : store().audit_logs(std::nullopt, -1)) {
    if (row["action"] == action) rows.push_back(row);
  }
  return rows;
}

void TwoInstitutionsTest::add_two_institutions() {
  // Tenants are made before users, because each user gets a tenant id; sign-in comes after both
  // accounts exist.
  tenant_a_ = make_tenant("A");
  tenant_b_ = make_tenant("B");
  make_user("alice", "handler", tenant_a_);
  make_user("bob", "handler", tenant_b_);
  alice_ = sign_in("alice");
  bob_ = sign_in("bob");
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  // ordered_json keeps insertion order, so the keys come out in the order they appeared in the
  // text.
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace qelvan::api::testing
