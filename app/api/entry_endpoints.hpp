// Entries under a case: payments (recoveries), follow-up notes and expenses.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

//! Characters of a follow-up's content kept in its audit detail.
inline constexpr std::size_t FOLLOW_UP_DETAIL_CHARS = 80;

//! POST /api/cases/{case_id}/payments {amount, date, method, note}
void add_payment(Call& call);
//! DELETE /api/cases/{case_id}/payments/{pay_id}
void del_payment(Call& call);
//! POST /api/cases/{case_id}/follow-ups {content, date, way, nextPlan, operator}
void add_follow(Call& call);
//! DELETE /api/cases/{case_id}/follow-ups/{fid}
void del_follow(Call& call);
//! POST /api/cases/{case_id}/expenses {amount, date, type, note}
void add_expense(Call& call);
//! DELETE /api/cases/{case_id}/expenses/{eid}
void del_expense(Call& call);

//! The first `count` Unicode characters of UTF-8 `text`.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace qelvan::api
