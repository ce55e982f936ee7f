// Accounts and the audit log: listing, creating and changing users, resetting a password, and
// reading the audit trail. Administrators only; users leave here only as public users.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

inline constexpr const char* MSG_PASSWORD_SHORT = "密码至少 8 位";
inline constexpr const char* MSG_NO_SUPER_CREATE = "无权创建平台管理员";
inline constexpr const char* MSG_ACCOUNT_NEEDS_TENANT = "请为该账号指定所属机构";
inline constexpr const char* MSG_USER_NOT_FOUND = "用户不存在";
inline constexpr const char* MSG_FOREIGN_USER = "无权操作其他机构用户";
inline constexpr const char* MSG_NO_SUPER_PROMOTE = "无权提升为平台管理员";
inline constexpr const char* MSG_ROLE_NEEDS_TENANT = "未归属机构的账号只能是平台管理员";
inline constexpr const char* MSG_ROLE_STATUS_EMPTY = "角色和状态不能为空";

//! GET /api/users — {users, roles}
void list_users(Call& call);
//! POST /api/users {username, password, role, tenantId, displayName, mustChangePassword}
void create_user(Call& call);
//! PUT /api/users/{uid_} {displayName, role, status} — {user}
void update_user(Call& call);
//! POST /api/users/{uid_}/password {password}
void reset_password(Call& call);
//! GET /api/audit?limit=200 — {logs}, newest first
void audit_logs(Call& call);

}  // namespace qelvan::api
