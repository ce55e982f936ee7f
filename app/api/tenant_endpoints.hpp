// Institutions: every signed-in user may list (the platform administrator all of them, everyone
// else the own one); only the platform administrator creates and changes them.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

inline constexpr const char* MSG_ONLY_SUPER_CREATES_TENANT = "仅平台管理员可创建机构";
inline constexpr const char* MSG_ONLY_SUPER_CHANGES_TENANT = "仅平台管理员可修改机构";
inline constexpr const char* MSG_TENANT_REQUIRED_EMPTY = "机构编码、名称和状态不能为空";

//! GET /api/tenants — {tenants}
void list_tenants(Call& call);
//! POST /api/tenants {code, name, contact, phone, address} — {tenant}
void create_tenant(Call& call);
//! PUT /api/tenants/{tid} {code, name, phone, status, address, contact} — {tenant} or null
void update_tenant(Call& call);

}  // namespace qelvan::api
