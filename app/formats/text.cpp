/*
 * Trims Unicode whitespace from both ends of UTF-8 text and lower-cases ASCII letters. `trim`
 * decodes forward from the front until it meets a non-space. It then steps back from the end one
 * character at a time with `start_of_last`, decoding each, so multibyte spaces such as U+3000 are
 * removed whole.
 */
#include "app/formats/text.hpp"

#include <cstdint>

namespace qelvan {
namespace {

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
    case 0x1F: case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point starting at `pos`; returns its byte length (1 for a stray byte).
size_t decode_at(std::string_view text, size_t pos, char32_t& out) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  // The length comes from the lead byte alone and continuation bytes are not checked; a sequence
  // that would run past the end counts as one byte.
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                : (lead >> 3) == 0x1E ? 4 : 1;
  if (length == 1 || pos + length > text.size()) {
    out = lead;
    return 1;
  }
  // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t c = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) c = (c << 6) | (byte(pos + i) & 0x3F);
  out = c;
  return length;
}

// Byte offset where the code point that ends at `end` begins.
size_t start_of_last(std::string_view text, size_t end) {
  size_t pos = end - 1;
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80 && end - pos < 4) --pos;
  return pos;
}

}  // namespace

std::string trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    size_t length = decode_at(text, begin, c);
    if (!is_unicode_space(c)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = start_of_last(text, end);
    char32_t c;
    decode_at(text, start, c);
    if (!is_unicode_space(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace qelvan
