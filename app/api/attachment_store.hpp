// The attachment store: uploaded files under files/<tenant id>/<case id>/ in the data
// directory, each named by 8 random hex digits, "_" and the uploaded name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/platform/config.hpp"

namespace qelvan::api {

//! True when an uploaded file name may become part of a stored name: no "/", no backslash,
//! no ".." anywhere, and no NUL byte (which would cut the path short).
bool upload_name_allowed(std::string_view filename);

//! The longest file name, in bytes, that the file systems in use accept.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;
//! True when the stored form of `filename` (a random prefix and the name) is a valid file name.
bool stored_name_fits(std::string_view filename);

//! Where a new upload goes: its folder and its full path (native), and the path relative to
//! the data directory that the attachment record keeps ("/" between its parts on every system).
struct StoredFile {
  std::string folder;
  std::string path;
  std::string relative;
};

//! A fresh stored place for `filename` in the case's folder. The random prefix in front of the
//! name also keeps a name that Windows reserves for a device ("CON.txt") from being the file's
//! name on disk; on Windows the characters it forbids in a name become "_" there. The tenant
//! and case ids must each be one plain path segment; anything else throws
//! std::invalid_argument.
StoredFile new_stored_file(const Layout& layout, const std::string& tenant_id,
                           const std::string& case_id, const std::string& filename);

//! The native path of the file a record's stored path names ("/" or "\\" between its parts),
//! or nothing when the stored path would lead outside the data directory.
std::optional<std::string> stored_file_path(const Layout& layout, const std::string& relative);

//! The name a download is offered under: the record's name without hidden characters (a
//! record made before uploads refused them may hold some) and with "_" in front of a name
//! Windows reserves for a device, so a saved download never opens a device; "附件" when
//! nothing is left.
std::string download_file_name(std::string_view filename);

//! The content type of a downloaded attachment: by its name, except that a type a browser
//! would run as a page or script on this program's address (HTML, SVG, XML, XHTML, script) is
//! sent as application/octet-stream.
std::string download_content_type(std::string_view filename);

//! Content-Disposition value offering `filename` as a download: an ASCII fallback name and
//! the exact UTF-8 name as filename* (RFC 5987/6266), so Chinese names arrive intact.
std::string attachment_disposition(std::string_view filename);

}  // namespace qelvan::api
