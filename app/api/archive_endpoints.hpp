// Moving an installation to another computer: the full archive as a download, and restoring one
// on an installation that holds no case yet.
#pragma once

#include <cstddef>

#include "app/api/call.hpp"

namespace qelvan::api {

//! The largest archive a restore accepts (the body is held in memory while it is checked).
inline constexpr std::size_t MAX_ARCHIVE_UPLOAD_BYTES = std::size_t{1} << 30;
//! The body cap of the restore route: the archive in Base64 and the JSON around it.
inline constexpr std::size_t MAX_ARCHIVE_BODY = MAX_ARCHIVE_UPLOAD_BYTES / 3 * 4 + 1024 * 1024;

inline constexpr const char* MSG_ARCHIVE_NEEDS_SUPER = "只有平台管理员可以进行完整备份与恢复";
inline constexpr const char* MSG_ARCHIVE_MISSING = "请选择完整备份文件（.zip）";
inline constexpr const char* MSG_ARCHIVE_UNDECODABLE = "完整备份文件内容无法读取，请重新选择文件";
inline constexpr const char* MSG_ARCHIVE_TOO_LARGE = "完整备份文件超过 1GB 上限";

//! GET /api/archive — download "QELVAN-完整备份-{date}.zip"
void download_archive(Call& call);
//! POST /api/archive/restore {content: Base64} — {restored}; every session ends.
void restore_archive(Call& call);

}  // namespace qelvan::api
