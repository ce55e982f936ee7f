#include "app/api/json_string.hpp"

namespace qelvan::api {
namespace detail {

// Returns the digit value, or -1 for any character that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `pos` is the index of the `u`; the four characters after it are read, so the escape needs `pos +
// 5` characters; -1 when they are short or not all hex.
long read_u_escape(std::string_view text, std::size_t pos) {
  if (text.size() < pos + 5) return -1;
  long value = 0;
  for (std::size_t i = pos + 1; i <= pos + 4; ++i) {
    int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Returns the sequence length and its code point in `out`, or 0 when invalid. For C3 A9: lead
// gives 3, then (3 << 6) | 0x29 = 0xE9, at least the minimum 0x80, so length 2; an overlong C0 80
// yields 0, below 0x80, and is refused.
std::size_t utf8_sequence(std::string_view text, std::size_t pos, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  std::size_t length;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    min = 0x80;
    out = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    min = 0x800;
    out = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    min = 0x10000;
    out = lead & 0x07;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return 0;
    out = (out << 6) | (next & 0x3F);
  }
  bool surrogate = out >= 0xD800 && out <= 0xDFFF;
  if (out < min || out > 0x10FFFF || surrogate) return 0;
  return length;
}

}  // namespace detail

// `open` is the index of the opening quote; a backslash skips the character after it, so an
// escaped quote does not end the literal; nullopt when no closing quote follows.
std::optional<std::size_t> end_of_string_literal(std::string_view text, std::size_t open) {
  for (std::size_t pos = open + 1; pos < text.size(); ++pos) {
    if (text[pos] == '\\') {
      ++pos;
    } else if (text[pos] == '"') {
      return pos + 1;
    }
  }
  return std::nullopt;
}

// `inner` excludes the quotes; raw control characters and quotes, invalid UTF-8 and unknown
// escapes are refused.
bool valid_string_body(std::string_view inner) {
  std::size_t pos = 0;
  while (pos < inner.size()) {
    unsigned char c = static_cast<unsigned char>(inner[pos]);
    if (c < 0x20 || c == '"') return false;
    if (c >= 0x80) {
      char32_t cp;
      std::size_t length = detail::utf8_sequence(inner, pos, cp);
      if (length == 0) return false;
      pos += length;
      continue;
    }
    if (c != '\\') {
      ++pos;
      continue;
    }
    if (pos + 1 >= inner.size()) return false;
    char kind = inner[pos + 1];
    if (kind != 'u') {
      if (std::string_view("\"\\/bfnrt").find(kind) == std::string_view::npos) return false;
      pos += 2;
      continue;
    }
    long unit = detail::read_u_escape(inner, pos + 1);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    pos += 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (pos + 1 >= inner.size() || inner[pos] != '\\' || inner[pos + 1] != 'u') return false;
      long low = detail::read_u_escape(inner, pos + 1);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      pos += 6;
    }
  }
  return true;
}

}  // namespace qelvan::api
