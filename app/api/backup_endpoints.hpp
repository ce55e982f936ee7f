// Seeing, checking and restoring backups: the list of every backup (on request, automatic,
// safety; main and second folder), checking one again, restoring the whole database or one
// institution's cases.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

inline constexpr const char* MSG_BACKUP_NOT_LISTED = "所选备份不存在或不在备份列表中";
inline constexpr const char* MSG_BACKUP_FILE_MISSING = "请选择一个备份";
inline constexpr const char* MSG_RESTORE_NEEDS_SUPER = "只有平台管理员可以恢复整个数据库";
inline constexpr const char* MSG_RESTORE_BUSY = "另一个恢复正在进行，请稍后再试";
inline constexpr const char* MSG_RESTORE_OTHERS_BUSY = "仍有其他操作在进行，请稍后再试";
inline constexpr const char* MSG_RESTORE_NEEDS_TENANT = "请选择要恢复的机构";
inline constexpr const char* MSG_RESTORE_NO_SUCH_TENANT = "机构不存在";

//! GET /api/backups — {backups, newestVerifiedAt, secondDir, secondProblem, lastError}
void list_backups(Call& call);
//! POST /api/backups/verify {file} — {backup}
void verify_backup(Call& call);
//! POST /api/restore {file} — {restored, safety}; every session ends.
void restore_backup(Call& call);
//! POST /api/restore/institution {file, preview, tenantId} — {preview} or {restored, result}
void restore_institution_backup(Call& call);

}  // namespace qelvan::api
