// The colleague's browser for the tests: one HTTPS request from the office namespace over a
// connection of its own, with OpenSSL, reporting what a client sees (the handshake, the
// server certificate's SHA-256 fingerprint, the answer).
#pragma once

#include <httplib.h>

#include <string>

namespace qelvan::testing {

struct TlsOptions {
  //! The client address inside the namespace (empty: the first one).
  std::string source_ip;
  //! Highest protocol version offered (0: OpenSSL's own, TLS 1.3).
  int max_version = 0;
  //! TLS 1.2 cipher suites offered (empty: OpenSSL's defaults).
  std::string ciphers;
  //! OpenSSL's security level for the client (-1: left as it is); 0 lets old protocols be
  //! offered, to see that the server refuses them.
  int security_level = -1;
  //! When set, the certificate is verified the way a browser that trusts it does: this PEM as
  //! the only trust anchor, and `verify_host` (an address or name) checked against it.
  std::string trusted_pem;
  std::string verify_host;
};

struct TlsReply {
  bool connected = false;
  bool handshake = false;
  //! Verified against `trusted_pem` (when given).
  bool verified = false;
  std::string fingerprint;
  std::string protocol;
  int status = 0;
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const;
};

//! Sends `raw` (a whole request) over TLS to `ip`:`port` and reads the answer to the end.
TlsReply tls_exchange(const TlsOptions& options, const std::string& ip, int port,
                      const std::string& raw);

//! A whole HTTP/1.1 request with `Connection: close`.
std::string http_request(const std::string& method, const std::string& path,
                         const std::string& host, const httplib::Headers& headers,
                         const std::string& body = "", const std::string& content_type = "");

//! Parses a whole raw HTTP answer (Content-Length or chunked) into `reply`.
void parse_answer(const std::string& raw, TlsReply& reply);

}  // namespace qelvan::testing
