// std::filesystem paths to and from the program's own text, which is UTF-8 on every system.
// A path made from a plain std::string, and its .string(), read the bytes in the narrow code
// page on Windows (not UTF-8), so a Chinese file or folder name comes out garbled or not at
// all; text of char8_t is UTF-8 by definition, so these conversions hold on both systems (on
// Linux they copy the bytes as they are).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qelvan {

//! The path named by UTF-8 `text`.
inline std::filesystem::path path_of_text(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

//! `path` as UTF-8 text with the system's own separators.
inline std::string text_of_path(const std::filesystem::path& path) {
  std::u8string text = std::filesystem::path(path).make_preferred().u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

//! `path` as UTF-8 text with "/" between its parts on every system (archive entry names).
inline std::string generic_text_of_path(const std::filesystem::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

//! `name` in the folder `dir`, as native UTF-8 text.
inline std::string path_in_folder(std::string_view dir, std::string_view name) {
  return text_of_path(path_of_text(dir) / path_of_text(name));
}

}  // namespace qelvan
