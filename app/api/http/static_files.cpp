/*
 * Maps a decoded request path to a regular file inside the web directory and picks a content type
 * by extension. resolve_web_file first refuses paths by their spelling, then resolves both the
 * root and the joined path with realpath. It accepts the result only when it lies below the
 * resolved root and names a regular file.
 */
#include "app/api/http/static_files.hpp"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <utility>
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace qelvan::api {
namespace {

std::optional<std::string> real_path(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath follows links and removes "." and ".." segments; a path that does not exist gives
  // nothing.
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

bool safe_relative(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  if (relative.find('\\') != std::string_view::npos) return false;
  if (relative.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // The `<=` makes the segment after the last slash be checked too; "a/../b" yields a, .., and
  // stops at "..", while "a/..." passes because only exact ".." is refused.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> resolve_web_file(const std::string& web_dir, std::string_view relative) {
  if (!safe_relative(relative)) return std::nullopt;
  auto root = real_path(web_dir);
  if (!root) return std::nullopt;
  auto file = real_path(*root + "/" + std::string(relative));
  // The resolved file must still lie inside the resolved root: this catches links out of it.
#ifdef _WIN32
  // Resolved paths come back with the system's separator.
  if (!file || !file->starts_with(*root + "\\")) return std::nullopt;
#else
  // The trailing separator keeps a sibling such as root "/srv/web2" from matching root "/srv/web".
  if (!file || !file->starts_with(*root + "/")) return std::nullopt;
#endif
  struct stat info {};
  // Directories and other non-regular files are refused even inside the root.
  if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return file;
}

std::string content_type_for(std::string_view file_name) {
  static const std::array<std::pair<std::string_view, std::string_view>, 22> types = {{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
  }};
  std::size_t dot = file_name.rfind('.');
  std::size_t slash = file_name.find_last_of("/\\");
  // A dot before the last separator belongs to a directory, so "dir.v2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // ASCII letters are lowered, so "LOGO.PNG" finds "png"; "a.tar.gz" is looked up as "gz" and
  // falls through.
  std::string extension(file_name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [ext, type] : types) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace qelvan::api
