// Looking after the installation: a copy of the database as a backup, clearing the caller's
// institution, and restoring the demonstration data.
#pragma once

#include <string>
#include <string_view>

#include "app/api/call.hpp"

namespace qelvan::api {

inline constexpr const char* MSG_CLEAR_NEEDS_TENANT = "请在机构账号下执行清空操作";
inline constexpr const char* MSG_CLEAR_BAD_TENANT = "机构编号不合法，无法清空";

//! "qelvan-YYYYmmdd-HHMMSS.db" for the local time of now.
std::string backup_file_name();
//! True when `tenant_id` names exactly one folder inside files/: not empty, not "." or "..",
//! no "/", backslash or NUL.
bool tenant_folder_name_ok(std::string_view tenant_id);

//! POST /api/backup — {file}
void backup_now(Call& call);
//! DELETE /api/data/all
void clear_all(Call& call);
//! POST /api/demo/restore — {created: {super, tenant, users, cases}}
void restore_demo(Call& call);

}  // namespace qelvan::api
