/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, either of a file read in 64 KiB pieces
 * through the guarded fopen or of bytes already in memory. Both functions build a DigestContext,
 * feed it with add and finish with hex.
 */
#include "app/platform/file_digest.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "guard/file_primitives.hpp"

namespace qelvan {
namespace {

struct DigestContext {
  // EVP_MD_CTX_free releases the context whenever a DigestContext goes out of scope, including
  // when its constructor throws.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  DigestContext() {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 unavailable");
    }
  }
  void add(const void* data, size_t size) { EVP_DigestUpdate(ctx.get(), data, size); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising ends the digest; for SHA-256 the length is 32 bytes, which becomes 64 hex digits.
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static const char* const DIGITS = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      // Each byte gives two digits, high nibble first: 0xA7 becomes "a7".
      out += DIGITS[digest[i] >> 4];
      out += DIGITS[digest[i] & 15];
    }
    return out;
  }
};

}  // namespace

std::string sha256_of_file(const std::string& path) {
  std::FILE* file = guard::primitives().fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::system_error(errno, std::generic_category(), "open " + path);
  DigestContext digest;
  std::vector<char> buffer(1 << 16);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) digest.add(buffer.data(), n);
  // fread returns 0 both at end of file and on error, so ferror tells them apart, and it must be
  // read before fclose releases the stream.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw std::system_error(EIO, std::generic_category(), "read " + path);
  return digest.hex();
}

std::string sha256_of_bytes(std::string_view bytes) {
  DigestContext digest;
  digest.add(bytes.data(), bytes.size());
  return digest.hex();
}

}  // namespace qelvan
