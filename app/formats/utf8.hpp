// The one UTF-8 sequence check behind every place that passes text on with invalid bytes
// replaced (answers, replies of the model service): well-formed sequences stay, the longest valid
// beginning of a broken one becomes one U+FFFD, as nlohmann's `replace` handler does.
#pragma once

#include <cstddef>
#include <string_view>

namespace qelvan {

inline constexpr std::string_view UTF8_REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

//! Length of the well-formed UTF-8 sequence at `p` (the lead byte is >= 0x80), or 0 when it is
//! not one; then `valid_prefix` holds how many bytes (at least 1) one U+FFFD replaces. The ranges
//! are those of the Unicode standard (table 3-7): no overlong forms, surrogates or code points
//! above U+10FFFF.
inline std::size_t utf8_length(const unsigned char* p, const unsigned char* end,
                               std::size_t& valid_prefix) {
  const unsigned char lead = *p;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    valid_prefix = 1;  // never a lead byte: rejected by itself
    return 0;
  }
  valid_prefix = 1;
  for (std::size_t i = 1; i < length; ++i) {
    if (p + i >= end) return 0;
    const unsigned char c = p[i];
    if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
    ++valid_prefix;
  }
  return length;
}

}  // namespace qelvan
