// The team listener's TLS settings: TLS 1.2 or newer, forward-secret AEAD cipher suites only,
// no compression or renegotiation, the server's order of preference.
#pragma once

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace qelvan::api {

using TlsContext = std::shared_ptr<SSL_CTX>;

//! A server context serving the PEM certificate (with any chain certificates after it) and
//! key; throws std::runtime_error when OpenSSL refuses them (they are checked before this).
TlsContext make_server_context(const std::string& certificate_pem, const std::string& key_pem);

//! The TLS 1.2 cipher suites offered (TLS 1.3 suites are all strong and left at OpenSSL's own).
inline constexpr const char* TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace qelvan::api
