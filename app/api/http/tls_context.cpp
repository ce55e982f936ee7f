#include "app/api/http/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <stdexcept>

namespace qelvan::api {
namespace {

int no_password(char*, int, int, void*) { return 0; }

[[noreturn]] void fail(const char* what) {
  unsigned long code = ERR_get_error();
  char reason[256] = {};
  ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(std::string(what) + ": " + reason);
}

}  // namespace

TlsContext make_server_context(const std::string& certificate_pem, const std::string& key_pem) {
  TlsContext context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context) fail("SSL_CTX_new");
  SSL_CTX* ctx = context.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(ctx, TLS12_CIPHERS) != 1) fail("cipher list");
  // Writes go out as far as the socket takes them and are continued from wherever the caller's
  // buffer then is (the connection's writes wait through poll).
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  BIO* bio = BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size()));
  X509* leaf = PEM_read_bio_X509(bio, nullptr, no_password, nullptr);
  if (leaf == nullptr || SSL_CTX_use_certificate(ctx, leaf) != 1) {
    X509_free(leaf);
    BIO_free(bio);
    fail("certificate");
  }
  X509_free(leaf);
  // Any further certificates in the file are the chain up to its authority.
  while (X509* chain = PEM_read_bio_X509(bio, nullptr, no_password, nullptr)) {
    if (SSL_CTX_add0_chain_cert(ctx, chain) != 1) X509_free(chain);
  }
  ERR_clear_error();  // the end of the file reads as an error
  BIO_free(bio);

  bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, no_password, nullptr);
  BIO_free(bio);
  if (key == nullptr || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    EVP_PKEY_free(key);
    fail("private key");
  }
  EVP_PKEY_free(key);
  if (SSL_CTX_check_private_key(ctx) != 1) fail("key does not match");
  return context;
}

}  // namespace qelvan::api
