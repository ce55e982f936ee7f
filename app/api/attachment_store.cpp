#include "app/api/attachment_store.hpp"

#include <stdexcept>

#include "app/api/http/static_files.hpp"
#include "app/formats/file_names.hpp"
#include "app/platform/security.hpp"

namespace qelvan::api {
namespace {

//! The system's separator in the paths of files on disk. The record's relative path always
//! uses "/", so a database reads the same on Linux and Windows.
#ifdef _WIN32
constexpr char SEPARATOR = '\\';
#else
constexpr char SEPARATOR = '/';
#endif

//! What a download that must not run as a page is sent as.
constexpr std::string_view INERT_DOWNLOAD_TYPE = "application/octet-stream";

bool plain_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  return segment.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

//! RFC 5987 attr-char: letters, digits and !#$&+-.^_`|~ stay as they are.
bool attr_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool upload_name_allowed(std::string_view filename) {
  return filename.find('/') == std::string_view::npos &&
         filename.find('\\') == std::string_view::npos &&
         filename.find("..") == std::string_view::npos &&
         filename.find('\0') == std::string_view::npos;
}

//! The stored name is this many random hexadecimal digits, "_" and the uploaded name.
constexpr std::size_t STORED_PREFIX_HEX = 8;

bool stored_name_fits(std::string_view filename) {
  return STORED_PREFIX_HEX + 1 + filename.size() <= MAX_FILE_NAME_BYTES;
}

StoredFile new_stored_file(const Layout& layout, const std::string& tenant_id,
                           const std::string& case_id, const std::string& filename) {
  if (!plain_segment(tenant_id) || !plain_segment(case_id)) {
    throw std::invalid_argument("attachment folder ids must be plain path segments");
  }
  std::string stored_name = security::random_hex(STORED_PREFIX_HEX / 2) + "_" + filename;
#ifdef _WIN32
  // A name Windows cannot give a file ('"', '?', a trailing dot, …) is stored in a form it
  // can; the record keeps the uploaded name, which the download is offered under.
  stored_name = windows_file_name(stored_name);
#endif
  StoredFile file;
  file.folder = layout.files + SEPARATOR + tenant_id + SEPARATOR + case_id;
  file.path = file.folder + SEPARATOR + stored_name;
  file.relative = "files/" + tenant_id + "/" + case_id + "/" + stored_name;
  return file;
}

std::optional<std::string> stored_file_path(const Layout& layout, const std::string& relative) {
  // Records keep "/"; those written by earlier Windows builds keep "\". Both are read.
  std::string path = relative;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return std::nullopt;
    start = end + 1;
  }
  for (char& c : path) {
    if (c == '/') c = SEPARATOR;
  }
  return layout.root + SEPARATOR + path;
}

std::string download_file_name(std::string_view filename) {
  std::string name = unreserved_file_name(without_hidden_characters(filename));
  return name.empty() ? "附件" : name;
}

std::string download_content_type(std::string_view filename) {
  std::string type = content_type_for(filename);
  std::string_view media = std::string_view(type).substr(0, type.find(';'));
  static constexpr std::string_view ACTIVE[] = {
      "text/html",       "application/xhtml+xml", "image/svg+xml",
      "text/xml",        "application/xml",       "text/xsl",
      "text/javascript", "application/javascript",
  };
  for (std::string_view active : ACTIVE) {
    if (media == active) return std::string(INERT_DOWNLOAD_TYPE);
  }
  // Every other XML dialect (application/rss+xml, …) can carry script as well.
  if (media.ends_with("+xml")) return std::string(INERT_DOWNLOAD_TYPE);
  return type;
}

std::string attachment_disposition(std::string_view filename) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string fallback;
  std::string encoded;
  for (char ch : filename) {
    auto c = static_cast<unsigned char>(ch);
    bool plain_ascii = c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    // Each non-ASCII character becomes one "_" in the fallback (its lead byte only).
    if (plain_ascii) {
      fallback += static_cast<char>(c);
    } else if (c < 0x80 || (c & 0xC0) == 0xC0) {
      fallback += '_';
    }
    if (attr_char(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += HEX[c >> 4];
      encoded += HEX[c & 0x0F];
    }
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace qelvan::api
