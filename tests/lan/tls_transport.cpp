/*
 * Routes the API tests' requests over HTTPS. attach switches on the app's LAN listener on a free
 * port and stores the port and certificate fingerprint in the file-local attached record. send
 * later uses that record to aim each request at the host end of the office network, and it accepts
 * only answers from a server showing that fingerprint. attach must run before send.
 */
#include "tls_transport.hpp"

#include <cctype>

#include "app/platform/net.hpp"
#include "netns.hpp"
#include "tls_client.hpp"

namespace qelvan::api::testing::tls_transport {
namespace {

// Written by attach and read by every later send; the next attach overwrites it.
struct Attached {
  int port = 0;
  std::string fingerprint;
};

Attached attached;

//! Header values with their percent escapes decoded, as the loopback fixture's client library
//! hands them over (the attachment tests compare Content-Disposition that way).
std::string percent_decoded(const std::string& text) {
  // Decodes %XX only when two hex digits follow, and leaves a lone % as it is; a%20b becomes a b.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

void attach(App& app, const Layout& layout) {
  const qelvan::testing::OfficeNetwork& network = qelvan::testing::office_network();
  ASSERT_TRUE(network.ready) << network.problem;
  attached.port = find_free_port();
  Json config = load_config(layout.root);
  // The listener takes its settings from the saved config, so lan_enabled and lan_port are written
  // before apply.
  config["lan_enabled"] = true;
  config["lan_port"] = attached.port;
  save_config(layout.root, config);
  app.state().lan.apply(app.state());
  LanStatus status = app.state().lan.status();
  ASSERT_TRUE(status.running) << status.error;
  attached.fingerprint = status.fingerprint;
}

Answer send(const std::string& method, const std::string& path, const std::string& body,
            const std::string& content_type, const httplib::Headers& headers) {
  const qelvan::testing::OfficeNetwork& network = qelvan::testing::office_network();
  std::string host = network.server_ip + ":" + std::to_string(attached.port);
  qelvan::testing::TlsReply reply = qelvan::testing::tls_exchange(
      {}, network.server_ip, attached.port,
      qelvan::testing::http_request(method, path, host, headers, body, content_type));
  Answer answer;
  // A server that shows another certificate than the settings page is not ours: no answer.
  EXPECT_EQ(reply.fingerprint, attached.fingerprint) << method << " " << path;
  // A failed handshake or a foreign certificate returns status 0 with an empty body and no
  // headers.
  if (!reply.handshake || reply.fingerprint != attached.fingerprint) return answer;
  answer.status = reply.status;
  answer.body = reply.body;
  for (const auto& [name, value] : reply.headers) answer.headers.emplace(name, percent_decoded(value));
  // With false as the third argument, the parser does not throw on a body that is not JSON.
  answer.json = Json::parse(answer.body, nullptr, false);
  return answer;
}

}  // namespace qelvan::api::testing::tls_transport
