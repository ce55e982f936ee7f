// The API with its team listener switched on, and a colleague's PC (the office namespace) to
// reach it from. Requests from the machine itself go through ApiTest's loopback client.
#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "api_fixture.hpp"
#include "netns.hpp"
#include "tls_client.hpp"

namespace qelvan::api::testing {

class LanTest : public ApiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  //! Writes `keys` (config.json names) into config.json and applies them, as a save does.
  void configure(const Json& keys);
  //! An HTTPS request from the office namespace (from `source_ip`, default the first client
  //! address) to the listener, with Host set to the machine's office address.
  qelvan::testing::TlsReply over_tls(const std::string& method, const std::string& path,
                                     const std::string& token = "",
                                     httplib::Headers headers = {}, const std::string& body = "",
                                     const std::string& source_ip = "");
  //! A sign-in over the network; the token ("" when refused).
  std::string sign_in_over_tls(const std::string& username,
                               const std::string& password = PASSWORD,
                               const std::string& source_ip = "");
  //! The Host of the listener as a colleague's browser names it.
  std::string lan_host() const;
  //! What the application logged during this test.
  std::string log_text();

  const qelvan::testing::OfficeNetwork& net() const { return qelvan::testing::office_network(); }
  int lan_port() const { return lan_port_; }

  int lan_port_ = 0;
  std::ostringstream log_stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
};

}  // namespace qelvan::api::testing
