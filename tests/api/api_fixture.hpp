// A real API server on a free loopback port over a fresh data directory, and an HTTP client
// for it. Accounts are made through the Store with a password of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/api/app.hpp"
#include "app/api/server.hpp"
#include "app/platform/config.hpp"

namespace qelvan::api::testing {

using Json = nlohmann::ordered_json;

//! What came back: the status, the raw body and the body as JSON when it is JSON.
struct Answer {
  int status = 0;
  std::string body;
  Json json;
  httplib::Headers headers;

  std::string header(const std::string& name) const;
  //! The envelope's error message (empty when there is none).
  std::string error() const;
};

//! True when `text` is `length` lowercase hexadecimal digits.
bool lower_hex(std::string_view text, std::size_t length);

//! Standard Base64 with padding (the form a browser's FileReader produces).
std::string base64_encode(std::string_view bytes);

//! Sends `raw` (a whole HTTP request) to 127.0.0.1:`port` and returns the raw response.
std::string send_raw(int port, const std::string& raw);
//! The status code of a raw HTTP response (0 when unreadable).
int raw_status(const std::string& response);
//! The body of a raw HTTP response.
std::string raw_body(const std::string& response);

class ApiTest : public ::testing::Test {
 protected:
  //! The password of every account made by `make_user`.
  static const std::string PASSWORD;

  void SetUp() override;
  void TearDown() override;

  //! Stops the server and starts a new one over the same data directory, as a restart of the
  //! program would (sessions end with it).
  void restart();
  //! Stops the server and starts a new one over a new, empty data directory, as the program on
  //! another computer would.
  void move_to_fresh_data_dir();

  AppState& state() { return app_->state(); }
  Store& store() { return *app_->state().store; }
  const Layout& layout() const { return layout_; }
  const std::string& web_dir() const { return web_dir_; }
  int port() const { return port_; }

  //! A new tenant id with `code`.
  std::string make_tenant(const std::string& code);
  //! A new account (password PASSWORD) and its user id.
  std::string make_user(const std::string& username, const std::string& role,
                        const std::optional<std::string>& tenant_id);
  //! Signs `username` in with `password` (PASSWORD by default); the session token.
  std::string sign_in(const std::string& username, const std::string& password = PASSWORD);

  Answer get(const std::string& path, const std::string& token = "", httplib::Headers headers = {});
  Answer post(const std::string& path, const Json& body, const std::string& token = "");
  Answer post_text(const std::string& path, const std::string& body,
                   const std::string& content_type, const std::string& token = "");
  Answer put(const std::string& path, const Json& body, const std::string& token = "");
  Answer del(const std::string& path, const std::string& token = "");
  Answer send(const std::string& method, const std::string& path, const std::string& body,
              const std::string& content_type, httplib::Headers headers);

  //! Creates a case through the API; its record.
  Json create_case(const std::string& token, const std::string& case_no,
                   Json extra = Json::object());
  //! The newest audit row with `action`, or null.
  Json last_audit(const std::string& action);
  //! Every audit row with `action`, newest first.
  Json audit_rows(const std::string& action);

 private:
  void start();
  void stop();

  std::string dir_;
  Layout layout_;
  std::string web_dir_;
  std::unique_ptr<App> app_;
  std::thread server_thread_;
  int port_ = 0;
  int fresh_dirs_ = 0;
};

//! Two institutions "A" and "B" with one handler each, "alice" and "bob", both signed in:
//! what most endpoint tests compare a scope with.
class TwoInstitutionsTest : public ApiTest {
 protected:
  //! Makes them; call from SetUp after ApiTest::SetUp (and after fixing the clock).
  void add_two_institutions();

  std::string tenant_a_, tenant_b_, alice_, bob_;
};

//! The keys of a JSON object in their order in the text.
std::vector<std::string> keys_of(const Json& object);

}  // namespace qelvan::api::testing
