// Date fields that hold text which is no date. An alert cannot read such a date and ignores it,
// so its deadline would go silent; the dashboard lists these open cases so that someone
// corrects them. Pure.
#pragma once

#include <string_view>

#include "app/rules/alerts.hpp"

namespace qelvan {

//! The deadline fields checked, in this order: limitation, hearing, next action.
inline constexpr const char* DATE_PROBLEM_FIELDS[] = {"limitDate", "hearingDate", "nextDate"};

//! True when `text` is a real calendar day written exactly `YYYY-MM-DD`.
bool is_real_iso_date(std::string_view text);

//! Open cases of `cases` (case records) whose deadline fields hold non-empty text that is not
//! a real `YYYY-MM-DD` date, in the order given, one item per field:
//! [{id, caseNo, field, value}]. A value that is not text is written as its JSON text.
Json date_problems(const Json& cases);

//! The items of one case record, as `date_problems` gives them, appended to `items`.
void add_date_problems(const Json& c, Json& items);

}  // namespace qelvan
