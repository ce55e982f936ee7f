// The case ledger: list, open, create, edit and delete cases, and the list of recoveries.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

inline constexpr const char* MSG_CASE_NOT_FOUND = "案件不存在";
inline constexpr const char* MSG_CHOOSE_TENANT = "平台管理员请先选择所属机构（tenantId）";

//! GET /api/cases?q=&status=&type=&sort=urgent
void list_cases(Call& call);
//! POST /api/cases {case fields, tenantId for the platform administrator}
void create_case(Call& call);
//! GET /api/cases/{case_id}
void get_case(Call& call);
//! PUT /api/cases/{case_id} {case fields}
void update_case(Call& call);
//! DELETE /api/cases/{case_id}
void delete_case(Call& call);
//! GET /api/payments
void list_payments(Call& call);
//! GET /api/cases/date-problems: open cases of the caller's scope whose deadline fields hold
//! text that is no real date, {items: [{id, caseNo, field, value}]} (rules: date_problems).
void list_date_problems(Call& call);

//! The top-level keys of `body` sorted by code point and joined with ",".
std::string sorted_keys(const Json& body);

}  // namespace qelvan::api
