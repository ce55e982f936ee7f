/*
 * Checks and rewrites file names one UTF-8 character at a time. A hidden character is therefore
 * found by its code point and removed with all its bytes, while a byte that begins no valid
 * sequence stands alone. Device-name checks cut the name at its first dot and drop trailing dots
 * and spaces, then compare it using ASCII-only case folding. `windows_file_name` turns forbidden
 * bytes and trailing dots and spaces into "_" before it adds the device prefix.
 */
#include "app/formats/file_names.hpp"

#include <array>

#include "app/formats/utf8.hpp"

namespace qelvan {
namespace {

//! Calls `visit(code_point, bytes)` for each character of `name`; a byte that starts no
//! well-formed UTF-8 sequence is visited alone as U+FFFD, which is no hidden character.
template <typename Visit>
void for_each_character(std::string_view name, Visit&& visit) {
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const auto* end = p + name.size();
  while (p < end) {
    std::size_t length = 1;
    char32_t cp = *p;
    if (*p >= 0x80) {
      std::size_t valid_prefix = 0;
      length = utf8_length(p, end, valid_prefix);
      if (length == 0) {
        length = 1;
        cp = 0xFFFD;
      } else {
        // The lead byte keeps its low 7-minus-length bits. For a 3-byte lead such as 0xE4 that is
        // 0xE4 & 0x0F = 4, and each continuation byte then adds six more bits.
        cp = *p & (0xFF >> (length + 1));
        for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (p[i] & 0x3F);
      }
    }
    visit(cp, std::string_view(reinterpret_cast<const char*>(p), length));
    p += length;
  }
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only `a` is upper-cased, so `b` must already be upper case, as every device name passed here
    // is.
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

bool is_hidden_name_character(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

bool has_hidden_characters(std::string_view name) {
  bool found = false;
  for_each_character(name, [&](char32_t cp, std::string_view) {
    if (is_hidden_name_character(cp)) found = true;
  });
  return found;
}

std::string without_hidden_characters(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for_each_character(name, [&](char32_t cp, std::string_view bytes) {
    if (!is_hidden_name_character(cp)) out += bytes;
  });
  return out;
}

bool is_reserved_device_name(std::string_view name) {
  // Windows drops trailing dots and spaces, and a device name keeps its meaning before any
  // extension and before spaces that end it ("CON .txt").
  auto trailing = [](std::string_view text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
    return text;
  };
  std::string_view base = trailing(name);
  // For "Con .log", the first pass leaves the name unchanged, cutting at the dot gives "Con ", and
  // the second pass gives "Con".
  base = trailing(base.substr(0, base.find('.')));
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : plain) {
    if (ascii_equal_ignoring_case(base, device)) return true;
  }
  // COM0 and LPT0 are not reserved; only a fourth character from 1 to 9 goes on to the stem check.
  if (base.size() != 4 || base[3] < '1' || base[3] > '9') return false;
  std::string_view stem = base.substr(0, 3);
  return ascii_equal_ignoring_case(stem, "COM") || ascii_equal_ignoring_case(stem, "LPT");
}

std::string unreserved_file_name(std::string_view name) {
  if (is_reserved_device_name(name)) return "_" + std::string(name);
  return std::string(name);
}

std::string windows_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  }
  for (auto it = out.rbegin(); it != out.rend() && (*it == '.' || *it == ' '); ++it) *it = '_';
  if (out.empty()) return "_";
  return unreserved_file_name(out);
}

}  // namespace qelvan
