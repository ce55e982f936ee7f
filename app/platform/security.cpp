/*
 * Implements password hashing with PBKDF2-HMAC-SHA256, hex and URL-safe Base64 codecs, and tokens
 * of the form base64(body).base64(HMAC-SHA256 of body). A token body is the payload plus `exp`,
 * written by canonical_json so that signing and checking see the same bytes: keys sorted, no
 * whitespace, every non-ASCII character escaped. verify_token checks the signature over the
 * decoded body bytes before parsing them, then checks the expiry against clock::epoch_seconds.
 * Hashes and signatures are compared with CRYPTO_memcmp, and no function keeps state between
 * calls.
 */
#include "app/platform/security.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "app/platform/clock.hpp"

namespace qelvan::security {
namespace {

// Indexed by a nibble 0–15, so hex output is always lowercase.
constexpr char HEX_DIGITS[] = "0123456789abcdef";
// Indexed by a 6-bit value 0–63; '-' and '_' take the places of '+' and '/' in standard Base64, so
// tokens fit in URLs.
constexpr char URLSAFE_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of HEX_DIGITS that also takes uppercase; -1 marks a non-hex character so from_hex can
// reject it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Inverse of URLSAFE_ALPHABET; -1 for any other character, including '+', '/' and '='.
int urlsafe_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Returns the raw KEY_BYTES-byte key; hash_password and verify_password hex-encode it, so a stored
// hash is twice KEY_BYTES hex digits.
std::string derive_key(const std::string& password, const std::string& salt) {
  unsigned char key[KEY_BYTES];
  int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()),
                             static_cast<int>(salt.size()), PBKDF2_ITERATIONS, EVP_sha256(),
                             static_cast<int>(KEY_BYTES), key);
  if (ok != 1) throw std::runtime_error("PBKDF2 derivation failed");
  return std::string(reinterpret_cast<const char*>(key), KEY_BYTES);
}

// Returns the raw digest, whose size `length` reports (32 bytes for SHA-256); the token carries it
// Base64-encoded.
std::string hmac_sha256(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
            &length)) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Used for both password hashes and token signatures, so a partial match takes as long as no
// match.
bool equal_constant_time(const std::string& a, const std::string& b) {
  // The length of a hash or signature is public; only the content must not leak through timing.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void append_u_escape(std::string& out, unsigned unit) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
  out += buffer;
}

// JSON text with every non-ASCII character written as \uXXXX (surrogate pairs beyond U+FFFF).
void append_ascii_string(std::string& out, const std::string& text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (byte < 0x20) {
            append_u_escape(out, byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    // The lead byte gives the sequence length: 0xF0 and up is four bytes, 0xE0 and up three, 0xC0
    // and up two. A continuation byte 0x80–0xBF in lead position gives 0 and throws.
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) throw std::invalid_argument("invalid UTF-8");
    // Keeps only the lead byte's payload bits. For é, sent as C3 A9: length 2, 0xC3 & 0x1F = 0x03,
    // then (0x03 << 6) | 0x29 = 0xE9.
    unsigned code = byte & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) throw std::invalid_argument("invalid UTF-8");
      code = (code << 6) | (next & 0x3F);
    }
    if (code > 0x10FFFF) throw std::invalid_argument("invalid UTF-8");
    if (code > 0xFFFF) {
      code -= 0x10000;
      append_u_escape(out, 0xD800 + (code >> 10));
      append_u_escape(out, 0xDC00 + (code & 0x3FF));
    } else {
      append_u_escape(out, code);
    }
    i += length;
  }
  out += '"';
}

// Object keys are sorted by the byte order of their UTF-8 text, whatever order the ordered_json
// holds. Two payloads with the same members therefore serialise, and sign, identically.
void append_canonical(std::string& out, const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    std::vector<const std::string*> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
    std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
    out += '{';
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i) out += ',';
      append_ascii_string(out, *keys[i]);
      out += ':';
      // at() looks each member up again by key through the sorted pointers; these point into
      // `value` and stay valid while it is unchanged.
      append_canonical(out, value.at(*keys[i]));
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      append_canonical(out, value[i]);
    }
    out += ']';
  } else if (value.is_string()) {
    append_ascii_string(out, value.get_ref<const std::string&>());
  } else {
    // Numbers, booleans and null come from nlohmann's compact dump.
    out += value.dump();
  }
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  // A zero count skips the generator and returns an empty string.
  if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()),
                          static_cast<int>(count)) != 1) {
    throw std::runtime_error("secure random source failed");
  }
  return out;
}

std::string random_hex(std::size_t count) { return to_hex(random_bytes(count)); }

std::string to_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first: byte 0xa5 becomes "a5".
    out += HEX_DIGITS[c >> 4];
    out += HEX_DIGITS[c & 0x0F];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  // Odd length fails before any byte is read; "0aFf" gives the two bytes 0x0a and 0xff.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = hex_value(hex[i]);
    int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>((high << 4) | low);
  }
  return out;
}

std::pair<std::string, std::string> hash_password(const std::string& password,
                                                  const std::string& salt_hex) {
  std::string salt;
  // An empty salt_hex draws a fresh random salt, which is returned hex-encoded to be stored beside
  // the hash.
  if (salt_hex.empty()) {
    salt = random_bytes(SALT_BYTES);
  } else {
    auto decoded = from_hex(salt_hex);
    if (!decoded) throw std::invalid_argument("salt is not hexadecimal");
    salt = *decoded;
  }
  // Returned as (hash hex, salt hex); passing the stored salt hex back in reproduces the same hash
  // for the same password.
  return {to_hex(derive_key(password, salt)), to_hex(salt)};
}

bool verify_password(const std::string& password, const std::string& salt_hex,
                     const std::string& hash_hex) noexcept {
  try {
    auto salt = from_hex(salt_hex);
    if (!salt) return false;
    // Compares hex strings, and to_hex always yields lowercase, so a hash stored in uppercase
    // never matches. A bad salt or a failed derivation becomes false through the catch.
    return equal_constant_time(to_hex(derive_key(password, *salt)), hash_hex);
  } catch (...) {
    return false;
  }
}

// SECRET_BYTES random bytes as hex: the key that is passed to sign_token and verify_token.
std::string new_secret() { return random_hex(SECRET_BYTES); }

std::string canonical_json(const nlohmann::ordered_json& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

std::string sign_token(const nlohmann::ordered_json& payload, const std::string& secret,
                       std::int64_t ttl) {
  // Only an object can take the `exp` member added below.
  if (!payload.is_object()) throw std::invalid_argument("token payload must be an object");
  nlohmann::ordered_json body = payload;
  auto now_whole = static_cast<std::int64_t>(std::floor(clock::epoch_seconds()));
  // Whole seconds, floored: a call at 1000.7 with the default TTL of 43200 gives exp 44200. Any
  // `exp` already in the payload is replaced.
  body["exp"] = now_whole + ttl;
  std::string body_bytes = canonical_json(body);
  // Both parts are URL-safe Base64 without padding, which never contains '.', so the first dot
  // splits them again in verify_token.
  return _b64e(body_bytes) + "." + _b64e(hmac_sha256(secret, body_bytes));
}

std::optional<nlohmann::ordered_json> verify_token(const std::string& token,
                                                   const std::string& secret) noexcept {
  try {
    auto dot = token.find('.');
    if (dot == std::string::npos) return std::nullopt;
    auto body = _b64d(std::string_view(token).substr(0, dot));
    auto signature = _b64d(std::string_view(token).substr(dot + 1));
    if (!body || !signature) return std::nullopt;
    // The HMAC is computed over the decoded body bytes exactly as sent, before parsing, so
    // unsigned text never reaches the JSON parser. A wrong secret or an altered body fails here.
    if (!equal_constant_time(hmac_sha256(secret, *body), *signature)) return std::nullopt;
    // With exceptions turned off, malformed JSON gives a discarded value instead of throwing.
    auto payload = nlohmann::ordered_json::parse(*body, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) return std::nullopt;
    auto exp = payload.value("exp", nlohmann::ordered_json(0));
    if (!exp.is_number()) return std::nullopt;
    double expiry = exp.get<double>();
    if (expiry != 0 && expiry < clock::epoch_seconds()) return std::nullopt;
    return payload;
  } catch (...) {
    return std::nullopt;
  }
}

std::string _b64e(std::string_view bytes) {
  std::string out;
  // Four characters for each full or partial three-byte group is an upper bound, since no padding
  // is written.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each whole three-byte group becomes four characters: its 24 bits are read as four 6-bit
  // indices.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned group = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
    out += URLSAFE_ALPHABET[(group >> 18) & 63];
    out += URLSAFE_ALPHABET[(group >> 12) & 63];
    out += URLSAFE_ALPHABET[(group >> 6) & 63];
    out += URLSAFE_ALPHABET[group & 63];
  }
  // The tail is written without padding: one leftover byte gives two characters, two give three.
  // Five bytes thus encode to 4 + 3 = 7 characters.
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
    out += URLSAFE_ALPHABET[(group >> 18) & 63];
    out += URLSAFE_ALPHABET[(group >> 12) & 63];
  } else if (rest == 2) {
    unsigned group = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += URLSAFE_ALPHABET[(group >> 18) & 63];
    out += URLSAFE_ALPHABET[(group >> 12) & 63];
    out += URLSAFE_ALPHABET[(group >> 6) & 63];
  }
  return out;
}

std::optional<std::string> _b64d(std::string_view text) {
  // Padding is restored first so the loop always sees whole four-character groups: "abc" becomes
  // "abc=", with three data characters and two bytes out.
  std::string padded(text);
  while (padded.size() % 4 != 0) padded += '=';
  std::string out;
  out.reserve(padded.size() / 4 * 3);
  for (size_t i = 0; i < padded.size(); i += 4) {
    // Only the last group may hold '='; a '=' anywhere else in the text fails.
    bool last_group = i + 4 == padded.size();
    int values[4];
    int data_chars = 0;
    for (int k = 0; k < 4; ++k) {
      char c = padded[i + k];
      if (c == '=') {
        // Padding only at the end of the last group, after at least two data characters.
        if (!last_group || k < 2) return std::nullopt;
        for (int rest = k; rest < 4; ++rest) {
          if (padded[i + rest] != '=') return std::nullopt;
        }
        break;
      }
      values[k] = urlsafe_value(c);
      if (values[k] < 0) return std::nullopt;  // outside the URL-safe alphabet
      ++data_chars;
    }
    unsigned group = 0;
    // Data characters fill the 24-bit group from the top, 6 bits each, and missing ones leave
    // zeros.
    for (int k = 0; k < data_chars; ++k) group |= static_cast<unsigned>(values[k]) << (18 - 6 * k);
    // Two data characters yield one byte, three yield two and four yield three.
    out += static_cast<char>((group >> 16) & 0xFF);
    if (data_chars >= 3) out += static_cast<char>((group >> 8) & 0xFF);
    if (data_chars == 4) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

}  // namespace qelvan::security
