// Credential primitives: password hashing, the application secret and compact signed tokens.
//
// Everything here is stateless and safe on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qelvan::security {

inline constexpr int PBKDF2_ITERATIONS = 200000;
inline constexpr std::int64_t TOKEN_TTL_SECONDS = 43200;
inline constexpr std::size_t SALT_BYTES = 16;
inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t SECRET_BYTES = 32;

//! `count` bytes from the secure random source; throws std::runtime_error when it fails.
std::string random_bytes(std::size_t count);
//! `count` random bytes as 2 × `count` lowercase hex digits.
std::string random_hex(std::size_t count);
//! Lowercase hex of `bytes`.
std::string to_hex(std::string_view bytes);
//! Bytes of `hex` (either case); nothing for odd length or a non-hex character.
std::optional<std::string> from_hex(std::string_view hex);

//! PBKDF2-HMAC-SHA256 of `password`: (hash hex, salt hex). An empty `salt_hex` draws a fresh
//! 16-byte salt; a non-hex salt throws std::invalid_argument.
std::pair<std::string, std::string> hash_password(const std::string& password,
                                                  const std::string& salt_hex = "");
//! True when `password` derives `hash_hex` (lowercase) with `salt_hex`; constant-time compare,
//! never throws.
bool verify_password(const std::string& password, const std::string& salt_hex,
                     const std::string& hash_hex) noexcept;
//! A new application secret: 64 lowercase hex digits.
std::string new_secret();

//! `payload` with `exp` = now + `ttl`, signed with HMAC-SHA256 under `secret`.
std::string sign_token(const nlohmann::ordered_json& payload, const std::string& secret,
                       std::int64_t ttl = TOKEN_TTL_SECONDS);
//! The payload (with `exp`) of a well-signed, unexpired token; nothing otherwise. Never throws.
std::optional<nlohmann::ordered_json> verify_token(const std::string& token,
                                                   const std::string& secret) noexcept;

//! The signed body form: keys sorted, no whitespace, non-ASCII as \uXXXX (surrogate pairs).
std::string canonical_json(const nlohmann::ordered_json& value);
//! URL-safe Base64 without padding.
std::string _b64e(std::string_view bytes);
//! Decodes URL-safe Base64 after restoring the padding; nothing when it does not decode.
std::optional<std::string> _b64d(std::string_view text);

}  // namespace qelvan::security
