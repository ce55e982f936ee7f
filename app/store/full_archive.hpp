// The full archive of an installation, for moving it to another computer: a checked copy of the
// database, every attachment file, and a manifest with the SHA-256 of each, in one store-only zip
// (app/formats/zip_store.hpp). Restoring one checks every checksum before anything is changed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/store/backups.hpp"

namespace qelvan {

class Store;

inline constexpr const char* ARCHIVE_FORMAT = "QELVAN-完整备份";
inline constexpr const char* ARCHIVE_MANIFEST = "manifest.json";
inline constexpr const char* ARCHIVE_DATABASE = "qelvan.db";

//! Writes the archive of the live database of `store` and the attachment folder `files_dir` to
//! `target` (replaced). Throws ValidationError with a Chinese message when it cannot be made.
//! Returns the manifest.
nlohmann::ordered_json write_full_archive(Store& store, BackupShelf& shelf,
                                          const std::string& files_dir, const std::string& target);

//! True when `path` (an entry name of an archive) is one the restore may write: "files/" followed
//! by plain segments (no "", ".", "..", backslash or NUL). On Windows a segment must also be a
//! name Windows can give a file, with no colon (a colon would name a drive or a stream there); on
//! Linux a colon is an ordinary character of an uploaded name, so the archive carries that file.
bool archive_file_path_safe(std::string_view path);

//! Restores the archive `bytes` into an installation that holds no case: every entry's CRC and
//! the manifest's SHA-256 are checked first, the attachment files are written beside `files_dir`
//! and moved in only after the database was restored (audit row `data.archive_restore` by
//! `user`). Refusals are ValidationError; a refusal changes nothing. The caller keeps other
//! requests out and ends the sessions afterwards.
void restore_full_archive(Store& store, BackupShelf& shelf, const std::string& files_dir,
                          std::string_view bytes, const nlohmann::ordered_json& user);

}  // namespace qelvan
