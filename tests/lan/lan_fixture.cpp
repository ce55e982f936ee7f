/*
 * Brings up the API fixture with its network listener switched on at a free port, and skips the
 * test when the office network namespace is not ready. SetUp hooks a per-test log sink into the
 * shared logger, and configure merges keys into the saved config and re-applies the listener, as a
 * settings save does. over_tls and sign_in_over_tls send HTTPS requests from the namespace to the
 * listener's office address. TearDown stops the listener before it removes the sink, then tears
 * down the API fixture.
 */
#include "lan_fixture.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/platform/files.hpp"
#include "app/platform/net.hpp"

namespace qelvan::api::testing {

void LanTest::SetUp() {
  ApiTest::SetUp();
  // GTEST_SKIP only returns from this SetUp, so derived fixtures must check IsSkipped before doing
  // their own setup.
  if (!net().ready) GTEST_SKIP() << "no office namespace: " << net().problem;
  // The program's log is one for the process (the first test's file); this test reads what it
  // logs through a sink of its own.
  log_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_stream_);
  state().logger->sinks().push_back(log_sink_);
  lan_port_ = find_free_port();
  // Enabling and the port go in one configure, so the listener is applied once, already on the
  // chosen port; a failed start prints the listener's own error.
  configure({{"lan_enabled", true}, {"lan_port", lan_port_}});
  ASSERT_TRUE(state().lan.status().running) << state().lan.status().error;
}

void LanTest::configure(const Json& keys) {
  Json config = load_config(layout().root);
  // Only the given keys are overwritten; every other saved setting keeps its value.
  for (const auto& [key, value] : keys.items()) config[key] = value;
  save_config(layout().root, config);
  state().lan.apply(state());
}

qelvan::testing::TlsReply LanTest::over_tls(const std::string& method, const std::string& path,
                                            const std::string& token, httplib::Headers headers,
                                            const std::string& body,
                                            const std::string& source_ip) {
  // An empty token sends no Authorization header at all, which is how sign-in requests go out.
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  qelvan::testing::TlsOptions options;
  options.source_ip = source_ip;
  // The JSON content type is set only when there is a body, so GET requests carry none.
  std::string type = body.empty() ? "" : "application/json";
  return qelvan::testing::tls_exchange(
      options, net().server_ip, lan_port_,
      qelvan::testing::http_request(method, path, lan_host(), headers, body, type));
}

std::string LanTest::sign_in_over_tls(const std::string& username, const std::string& password,
                                      const std::string& source_ip) {
  Json body = {{"username", username}, {"password", password}};
  auto reply = over_tls("POST", "/api/login", "", {}, body.dump(), source_ip);
  // Any status other than 200 yields "", which callers read as a refused sign-in.
  if (reply.status != 200) return "";
  return Json::parse(reply.body).value("token", "");
}

std::string LanTest::lan_host() const {
  return net().server_ip + ":" + std::to_string(lan_port_);
}

void LanTest::TearDown() {
  // Nothing logs into the sink once the listener has stopped.
  state().lan.stop(state());
  if (log_sink_) {
    auto& sinks = state().logger->sinks();
    // Erase-remove by pointer takes out only this test's sink and leaves the logger's own sinks in
    // place.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_sink_), sinks.end());
  }
  ApiTest::TearDown();
}

std::string LanTest::log_text() {
  // Flushing first makes buffered log lines reach log_stream_ before it is read.
  state().logger->flush();
  return log_stream_.str();
}

}  // namespace qelvan::api::testing
