/*
 * Lists the deadline fields of open cases whose value is non-blank text that is not a real
 * calendar day. is_real_iso_date first checks the fixed `YYYY-MM-DD` layout and the digits, then
 * lets std::chrono decide whether the day exists. add_date_problems appends one item per bad
 * field, and date_problems runs it over a list, giving an empty array for anything that is not an
 * array.
 */
#include "app/rules/date_problems.hpp"

#include <chrono>

#include "app/formats/text.hpp"

namespace qelvan {
namespace {

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Only called after all_digits; with at most four digits the value cannot overflow an int.
int digits_value(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

std::string problem_case_text(const Json& c, const char* key) {
  auto found = c.find(key);
  // A missing or non-text id or case number gives "", so each item always carries both keys.
  if (found == c.end() || !found->is_string()) return "";
  return found->get<std::string>();
}

}  // namespace

bool is_real_iso_date(std::string_view text) {
  // The layout is fixed, so "2025-1-5" or a date followed by a time is rejected before any digits
  // are read.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  std::string_view year = text.substr(0, 4), month = text.substr(5, 2), day = text.substr(8, 2);
  if (!all_digits(year) || !all_digits(month) || !all_digits(day)) return false;
  std::chrono::year_month_day date{std::chrono::year{digits_value(year)},
                                   std::chrono::month{static_cast<unsigned>(digits_value(month))},
                                   std::chrono::day{static_cast<unsigned>(digits_value(day))}};
  // ok() checks the month is 1 to 12 and the day exists in that month, leap years included:
  // "2024-02-29" passes, "2023-02-29" fails.
  return date.ok();
}

void add_date_problems(const Json& c, Json& items) {
  // Entries that are not objects are skipped without an item.
  if (!c.is_object() || is_closed(c)) return;
  for (const char* field : DATE_PROBLEM_FIELDS) {
    auto found = c.find(field);
    // A null counts as no date given, just like a missing key.
    if (found == c.end() || found->is_null()) continue;
    // A non-text value becomes its JSON text, e.g. the number 20250101 becomes "20250101", which
    // lacks the dashes and is reported.
    std::string value = found->is_string() ? found->get<std::string>() : found->dump();
    // Blank text is no date given; a real day is read by the alerts.
    if (trim(value).empty() || is_real_iso_date(value)) continue;
    items.push_back({{"id", problem_case_text(c, "id")},
                     {"caseNo", problem_case_text(c, "caseNo")},
                     {"field", field},
                     {"value", value}});
  }
}

Json date_problems(const Json& cases) {
  Json items = Json::array();
  if (!cases.is_array()) return items;
  for (const Json& c : cases) add_date_problems(c, items);
  return items;
}

}  // namespace qelvan
