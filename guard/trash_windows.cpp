// The Windows trash back-end, written over the platform layer's shell calls: the item is handed
// to the shell in its short form so that overlong paths and unusual characters are accepted.
#include <cerrno>
#include <cstdio>
#include <vector>

#include "guard/failure.hpp"
#include "guard/paths.hpp"
#include "guard/platform.hpp"
#include "guard/trash_platform.hpp"

namespace guard {
namespace {

constexpr unsigned int kFoDelete = 3;
// FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI: to the Recycle Bin, with no
// confirmation, progress or error dialog.
constexpr std::uint16_t kTrashFlags = 0x0004 | 0x0010 | 0x0040 | 0x0400;

// Extended-length prefixes. A share path keeps one of its two leading backslashes: \\server\share
// becomes \\?\UNC\server\share, and the same rule turns it back.
const std::u16string kExtended = u"\\\\?\\";
const std::u16string kExtendedUnc = u"\\\\?\\UNC";

// A text shorter than the prefix compares unequal, so it yields false.
bool starts_with(const std::u16string& text, const std::u16string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Only not-found and access-denied get their own errno; every other code becomes EINVAL.
int errno_for_windows_error(std::uint32_t code) {
  switch (code) {
    case 2:  // ERROR_FILE_NOT_FOUND
    case 3:  // ERROR_PATH_NOT_FOUND
      return ENOENT;
    case 5:  // ERROR_ACCESS_DENIED
      return EACCES;
    default:
      return EINVAL;
  }
}

// Reads the last system error at once, so it must be built right after the failing call. The path
// appears in the message and is also kept as the failure's path.
Failure short_path_failure(const std::u16string& path) {
  std::uint32_t code = platform().get_last_error();
  std::string text = utf16_to_utf8(path);
  return Failure(
      errno_for_windows_error(code),
      "[WinError " + std::to_string(code) + "] " + platform().system_message(code) + ": " + text,
      text);
}

// Writes the magnitude after a minus sign, e.g. -255 gives "-ff". Negating in unsigned arithmetic
// keeps INT_MIN from overflowing.
std::string hex(int value) {
  char text[16];
  if (value < 0) {
    std::snprintf(text, sizeof text, "-%x", -static_cast<unsigned int>(value));
  } else {
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned int>(value));
  }
  return text;
}

}  // namespace

// The input is first passed through utf8_with_replacement. The loop then takes each sequence's
// length from its lead byte alone and reads the continuation bytes without further checks.
std::u16string utf8_to_utf16(const std::string& text) {
  std::string valid = utf8_with_replacement(text);
  std::u16string wide;
  for (size_t i = 0; i < valid.size();) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(valid[k]); };
    char32_t cp;
    if (byte(i) < 0x80) {
      cp = byte(i);
      i += 1;
    } else if (byte(i) < 0xE0) {
      cp = ((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F);
      i += 2;
    } else if (byte(i) < 0xF0) {
      cp = ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
      i += 3;
    } else {
      cp = ((byte(i) & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
           (byte(i + 3) & 0x3F);
      i += 4;
    }
    // Code points above the basic plane become a surrogate pair. For example, U+1F600 leaves
    // 0xF600 after the subtraction, which gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide += static_cast<char16_t>(0xD800 + (cp >> 10));
      wide += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      wide += static_cast<char16_t>(cp);
    }
  }
  return wide;
}

std::string utf16_to_utf8(const std::u16string& text) {
  std::string narrow;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // Only a high surrogate followed by a low one is joined. Any lone surrogate is written as
    // U+FFFD, so the output is always valid UTF-8.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      narrow += static_cast<char>(cp);
    } else if (cp < 0x800) {
      narrow += static_cast<char>(0xC0 | (cp >> 6));
      narrow += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      narrow += static_cast<char>(0xE0 | (cp >> 12));
      narrow += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      narrow += static_cast<char>(0xF0 | (cp >> 18));
      narrow += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      narrow += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return narrow;
}

// The system is asked twice: first with no buffer, for the size it needs, then to fill a buffer of
// that size. A zero from either call throws with the current system error. The extended prefix is
// added before the calls and stripped after them, so the caller passes and receives plain paths.
std::u16string _get_short_path(const std::u16string& path) {
  std::u16string extended =
      starts_with(path, u"\\\\") ? kExtendedUnc + path.substr(1) : kExtended + path;
  std::uint32_t needed = platform().get_short_path_name_w(extended.c_str(), nullptr, 0);
  if (needed == 0) throw short_path_failure(path);
  std::u16string buffer(needed, u'\0');
  std::uint32_t written = platform().get_short_path_name_w(extended.c_str(), buffer.data(), needed);
  if (written == 0) throw short_path_failure(path);
  // Cutting at the first NUL drops the terminator and any unused tail of the buffer.
  std::u16string result = buffer.substr(0, buffer.find(u'\0'));
  if (starts_with(result, kExtendedUnc)) return u"\\" + result.substr(kExtendedUnc.size());
  if (starts_with(result, kExtended)) return result.substr(kExtended.size());
  return result;
}

void windows_trash(const std::string& path) {
  std::u16string short_path = _get_short_path(platform().full_path_name(utf8_to_utf16(path)));
  // The source list ends with two NUL characters.
  std::vector<char16_t> sources(short_path.size() + 2, u'\0');
  std::copy(short_path.begin(), short_path.end(), sources.begin());
  ShFileOperation operation;
  operation.hwnd = nullptr;
  operation.func = kFoDelete;
  operation.from = sources.data();
  operation.to = nullptr;
  operation.flags = kTrashFlags;
  operation.progress_title = nullptr;
  int result = platform().sh_file_operation_w(operation);
  // Any nonzero result is thrown as EIO with the raw value in hex; it is not mapped the way a
  // system error code is.
  if (result != 0) throw Failure(EIO, "SHFileOperationW 失败: 0x" + hex(result), path);
}

}  // namespace guard
