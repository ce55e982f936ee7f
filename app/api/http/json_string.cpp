/*
 * Scans and checks the inside of JSON string literals where they lie, without building an
 * unescaped copy. skip_plain_ascii is the shared fast path: the other functions jump over runs of
 * plain ASCII with it and look byte by byte only at quotes, backslashes, control characters and
 * UTF-8 lead bytes. valid_string_body must accept a body before read_escape or for_each_code_point
 * resolve it, because those two trust its escapes and do no bounds checks of their own.
 */
#include "app/api/http/json_string.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qelvan::api {
namespace detail {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

std::size_t utf8_sequence(std::string_view text, std::size_t pos, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  std::size_t length;
  char32_t min;
  // The lead byte sets the length, the smallest code point that length may carry, and the payload
  // bits. For C3 A9 the lead gives 3 and the follower 0x29, so out = (3 << 6) | 0x29 = 0xE9, which
  // is at least 0x80, and the length is 2. Overlong forms such as C0 80 fall under min and are
  // rejected, as are surrogates and values past 0x10FFFF.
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

namespace {

constexpr std::uint64_t BYTE_ONES = 0x0101010101010101ull;
constexpr std::uint64_t BYTE_HIGHS = 0x8080808080808080ull;

// Some byte of `word` is below `limit` (at most 128). A byte above a true hit may be flagged
// as well, which does not matter for "is there any".
constexpr std::uint64_t word_has_byte_below(std::uint64_t word, unsigned limit) {
  // Subtracting limit from each byte sets the high bit of any byte that was below it, and ~word
  // drops bytes whose own high bit was already set. With limit 0x20, a byte 0x0A becomes 0xEA and
  // is flagged.
  return (word - BYTE_ONES * limit) & ~word & BYTE_HIGHS;
}

constexpr std::uint64_t word_has_byte(std::uint64_t word, unsigned char byte) {
  // XOR turns each byte equal to `byte` into zero, and zero is the only value below 1.
  return word_has_byte_below(word ^ (BYTE_ONES * byte), 1);
}

bool is_plain_string_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

std::size_t skip_plain_ascii(std::string_view text, std::size_t pos) {
  const char* data = text.data();
  const std::size_t size = text.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time. As signed bytes, control characters and every byte that is not
  // ASCII are below 0x20, so one comparison finds both.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (pos + 16 <= size) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    __m128i special = _mm_or_si128(_mm_cmplt_epi8(bytes, space),
                                   _mm_or_si128(_mm_cmpeq_epi8(bytes, quote),
                                                _mm_cmpeq_epi8(bytes, backslash)));
    // A block with any special byte is left to the narrower loops below, which find the exact
    // position inside it.
    if (_mm_movemask_epi8(special) != 0) break;
    pos += 16;
  }
#endif
  while (pos + sizeof(std::uint64_t) <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + pos, sizeof word);
    // The high-bit test catches the bytes that are not ASCII, which word_has_byte_below does not
    // flag.
    if ((word & BYTE_HIGHS) | word_has_byte_below(word, 0x20) | word_has_byte(word, '"') | word_has_byte(word, '\\')) {
      break;
    }
    pos += sizeof word;
  }
  while (pos < size && is_plain_string_byte(static_cast<unsigned char>(data[pos]))) ++pos;
  return pos;
}

std::size_t read_escape(std::string_view inner, std::size_t pos, char32_t& out) {
  char kind = inner[pos + 1];
  switch (kind) {
    case 'b':
      out = '\b';
      return 2;
    case 'f':
      out = '\f';
      return 2;
    case 'n':
      out = '\n';
      return 2;
    case 'r':
      out = '\r';
      return 2;
    case 't':
      out = '\t';
      return 2;
    case 'u': {
      long unit = detail::read_u_escape(inner, pos + 1);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        long low = detail::read_u_escape(inner, pos + 7);
        out = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
              (static_cast<char32_t>(low) - 0xDC00);
        return 12;
      }
      out = static_cast<char32_t>(unit);
      return 6;
    }
    default:
      out = static_cast<unsigned char>(kind);  // \" \\ \/
      return 2;
  }
}

std::optional<std::size_t> end_of_string_literal(std::string_view text, std::size_t open) {
  for (std::size_t pos = skip_plain_ascii(text, open + 1); pos < text.size();
       pos = skip_plain_ascii(text, pos)) {
    // Stepping over the escaped byte keeps an escaped quote from ending the literal.
    if (text[pos] == '\\') {
      pos += 2;
    } else if (text[pos] == '"') {
      return pos + 1;
    } else {
      ++pos;
    }
  }
  return std::nullopt;
}

bool valid_string_body(std::string_view inner) {
  std::size_t pos = 0;
  while ((pos = skip_plain_ascii(inner, pos)) < inner.size()) {
    unsigned char c = static_cast<unsigned char>(inner[pos]);
    if (c < 0x20 || c == '"') return false;
    if (c >= 0x80) {
      char32_t cp;
      std::size_t length = detail::utf8_sequence(inner, pos, cp);
      if (length == 0) return false;
      pos += length;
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
