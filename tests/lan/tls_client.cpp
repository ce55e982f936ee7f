/*
 * Acts as an HTTPS client from the office namespace. http_request formats a whole HTTP/1.1
 * request. tls_exchange connects through office_connect, builds an OpenSSL context from
 * TlsOptions, does the handshake, writes the request and reads until the stream ends. parse_answer
 * splits the collected bytes into status, headers and body. Because each request asks for
 * Connection: close, reading to the end of the stream yields exactly one answer. The server
 * certificate's fingerprint is recorded whether or not verification was requested.
 */
#include "tls_client.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include "netns.hpp"

namespace qelvan::testing {
namespace {

// Writes the SHA-256 digest as uppercase hex byte pairs joined by colons; bytes 0x0A 0xFF give
// 0A:FF. A 32-byte digest yields 32 * 2 + 31 = 95 characters.
std::string fingerprint_of(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(cert, EVP_sha256(), digest, &length);
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text += ':';
    text += HEX[digest[i] >> 4];
    text += HEX[digest[i] & 15];
  }
  return text;
}

// Each round reads a hex size line, copies that many bytes, then skips the data and its trailing
// CRLF. For example, 5\r\nhello\r\n0\r\n\r\n yields hello. A zero-size chunk or a missing line end
// stops the loop, and trailers are ignored.
std::string dechunk(const std::string& body) {
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) break;
    std::size_t size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    out += body.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return out;
}

}  // namespace

std::string TlsReply::header(const std::string& name) const {
  auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

std::string http_request(const std::string& method, const std::string& path,
                         const std::string& host, const httplib::Headers& headers,
                         const std::string& body, const std::string& content_type) {
  std::string raw = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
  if (!content_type.empty()) raw += "Content-Type: " + content_type + "\r\n";
  // Content-Length is sent for any body, and as 0 for an empty POST or PUT.
  if (!body.empty() || method == "POST" || method == "PUT") {
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // Connection: close makes the server end the stream after one answer, which is how tls_exchange
  // knows it has read everything.
  raw += "Connection: close\r\n\r\n" + body;
  return raw;
}

void parse_answer(const std::string& raw, TlsReply& reply) {
  std::size_t head_end = raw.find("\r\n\r\n");
  // An answer with no blank line after its head, or with no HTTP/1.x status line, leaves reply
  // untouched and status stays 0.
  if (head_end == std::string::npos || !raw.starts_with("HTTP/1.")) return;
  // The status code is the three characters at offset 9, as in HTTP/1.1 200 OK.
  reply.status = std::atoi(raw.substr(9, 3).c_str());
  std::size_t line = raw.find("\r\n") + 2;
  while (line < head_end) {
    std::size_t end = raw.find("\r\n", line);
    std::string header = raw.substr(line, end - line);
    std::size_t colon = header.find(':');
    if (colon != std::string::npos) {
      // Leading spaces of a value are dropped. A header without a colon is skipped.
      std::size_t value = header.find_first_not_of(' ', colon + 1);
      reply.headers.emplace(header.substr(0, colon),
                            value == std::string::npos ? "" : header.substr(value));
    }
    line = end + 2;
  }
  reply.body = raw.substr(head_end + 4);
  // Only a value of exactly chunked is decoded; otherwise the body stays as read, whatever
  // Content-Length says.
  if (reply.header("Transfer-Encoding") == "chunked") reply.body = dechunk(reply.body);
}

TlsReply tls_exchange(const TlsOptions& options, const std::string& ip, int port,
                      const std::string& raw) {
  TlsReply reply;
  // Without an explicit source, the socket binds to the namespace's first client address.
  std::string source = options.source_ip.empty() ? office_network().client_ip : options.source_ip;
  int fd = office_connect(source, ip, port);
  if (fd < 0) return reply;
  reply.connected = true;
  // The 30-second send and receive timeouts keep SSL_write and SSL_read from waiting forever on a
  // silent server.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (options.security_level >= 0) SSL_CTX_set_security_level(ctx, options.security_level);
  // A minimum of 0 lets OpenSSL offer its lowest supported version, so a capped maximum can reach
  // old protocols.
  if (options.max_version != 0) {
    SSL_CTX_set_min_proto_version(ctx, 0);
    SSL_CTX_set_max_proto_version(ctx, options.max_version);
  }
  if (!options.ciphers.empty()) SSL_CTX_set_cipher_list(ctx, options.ciphers.c_str());
  // The PEM becomes a trust anchor in the context's store and peer verification is switched on, so
  // a chain that does not lead to it fails the handshake.
  if (!options.trusted_pem.empty()) {
    BIO* bio = BIO_new_mem_buf(options.trusted_pem.data(), static_cast<int>(options.trusted_pem.size()));
    X509* anchor = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), anchor);
    X509_free(anchor);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (!options.verify_host.empty()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // A verify_host made only of digits and dots is checked as an IP address; anything else is
    // checked as a DNS name.
    if (options.verify_host.find_first_not_of("0123456789.") == std::string::npos) {
      X509_VERIFY_PARAM_set1_ip_asc(param, options.verify_host.c_str());
    } else {
      SSL_set1_host(ssl, options.verify_host.c_str());
    }
  }
  if (SSL_connect(ssl) == 1) {
    reply.handshake = true;
    // verified stays false whenever no trust anchor was given, even after a successful handshake.
    reply.verified = !options.trusted_pem.empty() && SSL_get_verify_result(ssl) == X509_V_OK;
    reply.protocol = SSL_get_version(ssl);
    if (X509* cert = SSL_get1_peer_certificate(ssl)) {
      reply.fingerprint = fingerprint_of(cert);
      X509_free(cert);
    }
    std::size_t sent = 0;
    // SSL_write may take part of the buffer, so the loop resumes after the bytes written and stops
    // on error.
    while (sent < raw.size()) {
      int n = SSL_write(ssl, raw.data() + sent, static_cast<int>(raw.size() - sent));
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[16384];
    // Reads until close or error; with Connection: close, that end is the end of the answer.
    for (;;) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    parse_answer(answer, reply);
  }
  // Clears the thread's OpenSSL error queue so errors from this exchange do not show up in a later
  // one.
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return reply;
}

}  // namespace qelvan::testing
