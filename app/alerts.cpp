/*
 * Reads dates written in calendar or ISO week form, measures their distance from today, and turns
 * case records into deadline alerts and dashboard totals. Each case field is read under a
 * camelCase key, with a snake_case column as the fallback. Numbers may arrive as JSON numbers or
 * as decimal text. build_alerts skips closed cases, asks three helpers per case for follow-up,
 * hearing and limitation alerts, and orders the results by sortKey. compute_stats sums payments,
 * targets and expenses over every case, and embeds an alert list built without window arguments.
 */
#include "app/alerts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/clock.hpp"

namespace qelvan {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Thresholds of the deadline watch that are not settings.
constexpr int NEXT_SOON_DAYS = 3;
// A hearing two days away or nearer is raised as danger instead of warn.
constexpr int HEARING_DANGER_DAYS = 2;
// A limitation date 15 days away or nearer, expired ones included, is raised as danger.
constexpr int LIMIT_DANGER_DAYS = 15;
// Subtracted from a limitation alert's day count so it sorts ahead of most follow-up and hearing
// alerts. For example, 10 days left gives sortKey -90, which sorts before an overdue follow-up at
// -5.
constexpr int LIMIT_SORT_SHIFT = 100;
// compute_stats counts an open case as at risk when its limitation date is 0 to 30 days ahead,
// whatever limit_warn_days is.
constexpr int RISK_WINDOW_DAYS = 30;

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Reads `count` ASCII digits at `pos`; -1 when any of them is not a digit.
int digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  // The bounds check comes first, so text that is too short gives -1 instead of reading past its
  // end.
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) return -1;
    // At most four digits are read, so the value stays within 0..9999.
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<Date> checked_date(int year, int month, int day) {
  // Non-positive parts are rejected before the unsigned casts, which would otherwise wrap. This
  // also refuses year 0000. ok() then catches cases such as month 13 or 30 February.
  if (year < 1 || month < 1 || day < 1) return std::nullopt;
  Date date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
            std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

// An ISO week has 53 weeks when 1 January is a Thursday, or a Wednesday in a leap year.
bool has_week_53(int year) {
  std::chrono::weekday first{sys_days{std::chrono::year{year} / 1 / 1}};
  bool leap = std::chrono::year{year}.is_leap();
  return first == std::chrono::Thursday || (leap && first == std::chrono::Wednesday);
}

std::optional<Date> week_date(int year, int week, int weekday) {
  // Weekday runs from 1 for Monday to 7 for Sunday. Week 53 exists only in years that has_week_53
  // allows.
  if (year < 1 || weekday < 1 || weekday > 7 || week < 1 || week > 53) return std::nullopt;
  if (week == 53 && !has_week_53(year)) return std::nullopt;
  // Week 1 is the week that holds 4 January.
  sys_days jan4{std::chrono::year{year} / 1 / 4};
  unsigned jan4_iso_weekday = std::chrono::weekday{jan4}.iso_encoding();
  // Steps back to the Monday of week 1. When 4 January is a Sunday (ISO 7), that Monday is 29
  // December of the previous year.
  sys_days monday_week1 = jan4 - days{jan4_iso_weekday - 1};
  // Worked example for 2025-W01-1. 4 January 2025 is a Saturday (6), so the Monday of week 1 is 30
  // December 2024, which is the result.
  sys_days result = monday_week1 + days{(week - 1) * 7 + (weekday - 1)};
  Date date{result};
  int result_year = static_cast<int>(date.year());
  // The result can cross into the neighbouring calendar year, so the calendar year is checked
  // again against 1..9999.
  if (result_year < 1 || result_year > 9999) return std::nullopt;
  return date;
}

// YYYY-Www, YYYYWww, YYYY-Www-D, YYYYWwwD; `pos` points at the W.
std::optional<Date> parse_week_form(std::string_view text, int year, bool dashed, std::size_t pos) {
  // Exactly two week digits follow the W, so week 5 must be written 05.
  int week = digits_at(text, pos + 1, 2);
  if (week < 0) return std::nullopt;
  std::size_t next = pos + 3;
  int weekday = 1;
  // The weekday is optional. Without it the Monday of the week is returned.
  if (next < text.size()) {
    // The weekday separator must match the one after the year: 2025-W05-3 and 2025W053 pass, while
    // mixed forms are refused.
    if ((text[next] == '-') != dashed) return std::nullopt;
    next += dashed ? 1 : 0;
    // Exactly one weekday digit must end the text.
    if (next + 1 != text.size()) return std::nullopt;
    weekday = digits_at(text, next, 1);
    if (weekday < 0) return std::nullopt;
  }
  return week_date(year, week, weekday);
}

// YYYY-MM-DD or YYYYMMDD.
std::optional<Date> parse_calendar_form(std::string_view text, int year, bool dashed) {
  // The month starts after the year and, in the dashed form, after its dash.
  std::size_t pos = dashed ? 5 : 4;
  int month = digits_at(text, pos, 2);
  pos += 2;
  // Text that ends right after the month, such as 2025-01, is refused.
  if (month < 0 || pos >= text.size()) return std::nullopt;
  // Both separators are present, or both are absent.
  if ((text[pos] == '-') != dashed) return std::nullopt;
  pos += dashed ? 1 : 0;
  // The day takes exactly the last two characters, and nothing may follow it.
  if (pos + 2 != text.size()) return std::nullopt;
  int day = digits_at(text, pos, 2);
  if (day < 0) return std::nullopt;
  return checked_date(year, month, day);
}

// Text form of a stored value, for values that may arrive as numbers.
std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  // Booleans come out capitalised.
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  // Numbers and other kinds use their JSON text, so 12.5 becomes "12.5".
  return value.dump();
}

bool is_empty_value(const Json* value) {
  // A missing key, JSON null and the empty string all count as empty; 0 and false do not.
  return value == nullptr || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty());
}

const Json* find_key(const Json& record, const char* key) {
  // A record that is not an object has no keys here.
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// The camelCase value, or the column's when the camelCase one is missing or empty.
Json field_or_column(const Json& record, const char* key, const char* column) {
  const Json* value = find_key(record, key);
  if (!is_empty_value(value)) return *value;
  const Json* fallback = find_key(record, column);
  // When neither key holds a value, the result is JSON null, which callers treat as empty.
  return fallback ? *fallback : Json();
}

// A missing key gives empty text. A numeric value such as caseNo comes back as its digits.
std::string text_field(const Json& record, const char* key) {
  const Json* value = find_key(record, key);
  return value ? text_of(*value) : std::string();
}

// A number stored as a JSON number or as decimal text; anything else counts 0.
double number_of(const Json* value) {
  if (value == nullptr) return 0.0;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    double parsed = 0.0;
    char tail = 0;
    // Spaces around the number are allowed. A match count of exactly 1 means nothing else
    // followed, so "12.5" reads 12.5 while "12.5 yuan" reads 0. Infinity and NaN also read 0.
    if (std::sscanf(text.c_str(), " %lf %c", &parsed, &tail) == 1 && std::isfinite(parsed)) return parsed;
  }
  return 0.0;
}

double amount_of(const Json& entry) { return number_of(find_key(entry, "amount")); }

const Json::array_t& entries_of(const Json& c, const char* key) {
  // A missing or non-array list yields this shared empty array, so callers loop without checks.
  static const Json::array_t none;
  const Json* list = find_key(c, key);
  if (list == nullptr || !list->is_array()) return none;
  return list->get_ref<const Json::array_t&>();
}

// cid keeps the record's id exactly as stored, or empty text when there is none. date keeps the
// raw stored value rather than a normalised one. sortKey is what build_alerts orders by.
Json make_alert(const Json& c, const char* kind, const char* level, int sort_key,
                const Json& date, std::string title, std::string detail) {
  const Json* id = find_key(c, "id");
  Json alert;
  alert["cid"] = id ? *id : Json("");
  alert["caseNo"] = text_field(c, "caseNo");
  alert["insured"] = text_field(c, "insured");
  alert["kind"] = kind;
  alert["level"] = level;
  alert["sortKey"] = sort_key;
  alert["date"] = date;
  alert["title"] = std::move(title);
  alert["detail"] = std::move(detail);
  return alert;
}

// Raises danger for a past follow-up date, warn for today or 1 to 3 days ahead, and nothing beyond
// that. Example: a date two days ago gives d=-2, sortKey -2, and a title counting 2 days.
void add_next_action_alert(const Json& c, const Date& today, std::vector<Json>& out) {
  Json value = field_or_column(c, "nextDate", "next_date");
  if (is_empty_value(&value)) return;
  auto d = day_diff(value, today);
  // An unreadable date raises nothing.
  if (!d) return;
  Json action = field_or_column(c, "nextAction", "next_action");
  // A missing action text falls back to a fixed label.
  std::string detail = is_empty_value(&action) ? "跟进事项" : text_of(action);
  if (*d < 0) {
    out.push_back(make_alert(c, "overdue", "danger", *d, value,
                             "待办逾期 " + std::to_string(-*d) + " 天", detail));
  } else if (*d == 0) {
    out.push_back(make_alert(c, "today", "warn", 0, value, "今日待办", detail));
  } else if (*d <= NEXT_SOON_DAYS) {
    out.push_back(make_alert(c, "soon", "warn", *d, value, std::to_string(*d) + " 天后待办", detail));
  }
}

void add_hearing_alert(const Json& c, const Date& today, int window, std::vector<Json>& out) {
  Json value = field_or_column(c, "hearingDate", "hearing_date");
  if (is_empty_value(&value)) return;
  auto d = day_diff(value, today);
  // Past hearings raise nothing. With a window of 7, a hearing 2 days ahead is danger, 5 days
  // ahead is warn, and 8 days ahead is skipped.
  if (!d || *d < 0 || *d > window) return;
  std::string court = text_field(c, "court");
  std::string detail = court.empty() ? "法院未填" : court;
  std::string court_case_no = text_field(c, "courtCaseNo");
  // The court case number is appended after a separator only when present.
  if (!court_case_no.empty()) detail += " · " + court_case_no;
  std::string title = *d == 0 ? "今日开庭" : "开庭倒计时 " + std::to_string(*d) + " 天";
  const char* level = *d <= HEARING_DANGER_DAYS ? "danger" : "warn";
  out.push_back(make_alert(c, "hearing", level, *d, value, title, detail));
}

void add_limit_alert(const Json& c, const Date& today, int window, std::vector<Json>& out) {
  Json value = field_or_column(c, "limitDate", "limit_date");
  if (is_empty_value(&value)) return;
  auto d = day_diff(value, today);
  // No lower bound: an expired limitation of an open case is raised every day.
  if (!d || *d > window) return;
  std::string title = *d < 0 ? "诉讼时效已届满 " + std::to_string(-*d) + " 天"
                             : "诉讼时效仅剩 " + std::to_string(*d) + " 天";
  std::string detail = "时效截止 " + text_of(value) + "，逾期将丧失胜诉权";
  const char* level = *d <= LIMIT_DANGER_DAYS ? "danger" : "warn";
  // Example: 10 days left gives danger with sortKey -90; expired 3 days ago gives danger with
  // sortKey -103.
  out.push_back(make_alert(c, "limit", level, *d - LIMIT_SORT_SHIFT, value, title, detail));
}

const CaseList& as_list(const Json& cases) {
  static const CaseList none;
  // Input that is not an array reads as an empty case list.
  return cases.is_array() ? cases.get_ref<const Json::array_t&>() : none;
}

// Takes at most n bytes; shorter text comes back whole.
std::string first_chars(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }

}  // namespace

Date local_today() {
  auto parsed = _parse(clock::today_iso());
  // Falls back to 1970-01-01, the default sys_days, when today's text cannot be read.
  return parsed ? *parsed : Date{sys_days{}};
}

std::string format_date(const Date& date) {
  char buffer[16];
  // Zero-padded, for example 2025-03-07.
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

std::optional<Date> _parse(std::string_view text) {
  // Ten characters cover a timestamp's date part; a non-ASCII character within them makes the
  // value unreadable either way, so cutting bytes is as good as cutting characters here.
  text = text.substr(0, std::min<std::size_t>(10, text.size()));
  // Accepted lengths are 7 (YYYYWww), 8 (YYYYMMDD, YYYY-Www, YYYYWwwD) and 10 (YYYY-MM-DD,
  // YYYY-Www-D).
  if (text.size() != 7 && text.size() != 8 && text.size() != 10) return std::nullopt;
  int year = digits_at(text, 0, 4);
  if (year < 0) return std::nullopt;
  // The character after the year decides whether the whole form is dashed.
  bool dashed = text[4] == '-';
  std::size_t pos = dashed ? 5 : 4;
  // A W where the month would start selects the week form.
  if (pos < text.size() && text[pos] == 'W') return parse_week_form(text, year, dashed, pos);
  return parse_calendar_form(text, year, dashed);
}

std::optional<Date> _parse(const std::string& text) { return _parse(std::string_view(text)); }

std::optional<Date> _parse(const char* text) {
  if (text == nullptr) return std::nullopt;
  return _parse(std::string_view(text));
}

std::optional<Date> _parse(const Json& value) {
  if (value.is_string()) return _parse(value.get_ref<const std::string&>());
  // A whole number such as 20250101 reads through its decimal text; other kinds never do.
  if (value.is_number_integer()) return _parse(value.dump());
  return std::nullopt;
}

std::optional<int> day_diff(const Json& value, const Date& today) {
  auto date = _parse(value);
  if (!date) return std::nullopt;
  // Positive when the date lies after today: tomorrow gives 1 and yesterday -1.
  return static_cast<int>((sys_days{*date} - sys_days{today}).count());
}

bool is_closed(const Json& c) {
  const Json* status = find_key(c, "status");
  // A missing status, or one that is not text, counts as open.
  if (status == nullptr || !status->is_string()) return false;
  const auto& text = status->get_ref<const std::string&>();
  return std::find(CLOSED_STATUSES.begin(), CLOSED_STATUSES.end(), text) != CLOSED_STATUSES.end();
}

Json paid_of(const Json& c) {
  const auto& payments = entries_of(c, "payments");
  // Returns integer 0 when no payments are listed; otherwise the double sum of their amounts,
  // where unreadable amounts add 0.
  if (payments.empty()) return 0;
  double sum = 0.0;
  for (const auto& p : payments) sum += amount_of(p);
  return sum;
}

double target_of(const Json& c) {
  const Json* target = find_key(c, "recoverTarget");
  double value = number_of(target);
  // A zero or unreadable recoverTarget falls back to recover_target; when both are absent the
  // result is 0.
  if (value != 0.0) return value;
  return number_of(find_key(c, "recover_target"));
}

Json rate_of(const Json& c) {
  double target = target_of(c);
  if (target <= 0) return 0;
  // Capped at 100. Example: 3000 paid of 12000 gives 25.
  return std::min(100.0, paid_of(c).get<double>() / target * 100.0);
}

Json build_alerts(const CaseList& cases, const Date& today, int limit_warn_days, int hearing_warn_days) {
  std::vector<Json> alerts;
  for (const auto& c : cases) {
    // Closed cases raise no alerts.
    if (is_closed(c)) continue;
    add_next_action_alert(c, today, alerts);
    add_hearing_alert(c, today, hearing_warn_days, alerts);
    add_limit_alert(c, today, limit_warn_days, alerts);
  }
  // A stable sort keeps case order among equal keys, and within one case the order follow-up,
  // hearing, limit. Lower keys, meaning most overdue or limitation-shifted, come first.
  std::stable_sort(alerts.begin(), alerts.end(), [](const Json& a, const Json& b) {
    return a["sortKey"].get<int>() < b["sortKey"].get<int>();
  });
  return Json(std::move(alerts));
}

Json build_alerts(const Json& cases, const Date& today, int limit_warn_days, int hearing_warn_days) {
  return build_alerts(as_list(cases), today, limit_warn_days, hearing_warn_days);
}

Json compute_stats(const CaseList& cases, const Date& today) {
  const std::string today_text = format_date(today);
  // Keys YYYY-MM and YYYY, matched as text against each payment date.
  const std::string month_key = first_chars(today_text, 7);
  const std::string year_key = first_chars(today_text, 4);

  int open = 0, risk = 0, pay_count = 0;
  double open_amt = 0.0, paid_all = 0.0, target_all = 0.0, expense_all = 0.0;
  double month_paid = 0.0, year_paid = 0.0;
  for (const auto& c : cases) {
    // Money totals cover every case, closed ones included. Only open, openAmt and risk depend on
    // status.
    paid_all += paid_of(c).get<double>();
    double target = target_of(c);
    target_all += target;
    for (const auto& e : entries_of(c, "expenses")) expense_all += amount_of(e);
    bool open_case = !is_closed(c);
    if (open_case) {
      ++open;
      open_amt += target;
    }
    for (const auto& p : entries_of(c, "payments")) {
      ++pay_count;
      double amount = amount_of(p);
      const Json* date = find_key(p, "date");
      // Plain text prefixes: a payment date is never read as a date here.
      std::string month = first_chars(date ? text_of(*date) : std::string(), 7);
      if (month == month_key) month_paid += amount;
      // The year test reuses the month prefix, so a payment dated 2025-03-07 counts toward both
      // 2025-03 and 2025.
      if (first_chars(month, 4) == year_key) year_paid += amount;
    }
    if (open_case) {
      auto d = day_diff(field_or_column(c, "limitDate", "limit_date"), today);
      // Expired limitations are not counted as risk here, although they do raise alerts.
      if (d && *d >= 0 && *d <= RISK_WINDOW_DAYS) ++risk;
    }
  }

  // The alert windows here are the defaults rather than caller settings. riskCount below is the
  // total number of alerts, and overdue counts only overdue follow-ups.
  Json alerts = build_alerts(cases, today);
  int overdue = static_cast<int>(std::count_if(alerts.begin(), alerts.end(), [](const Json& a) {
    return a["kind"] == "overdue";
  }));

  Json stats;
  stats["total"] = static_cast<int>(cases.size());
  stats["open"] = open;
  stats["openAmt"] = open_amt;
  stats["paidAll"] = paid_all;
  stats["targetAll"] = target_all;
  stats["expenseAll"] = expense_all;
  stats["netRecovered"] = paid_all - expense_all;
  // Unlike rate_of this rate is not capped: 15000 paid of a 10000 target gives 150.
  stats["rate"] = target_all > 0 ? Json(paid_all / target_all * 100.0) : Json(0);
  stats["risk"] = risk;
  stats["riskCount"] = static_cast<int>(alerts.size());
  stats["overdue"] = overdue;
  stats["monthPaid"] = month_paid;
  stats["yearPaid"] = year_paid;
  stats["payCount"] = pay_count;
  stats["alerts"] = std::move(alerts);
  return stats;
}

Json compute_stats(const Json& cases, const Date& today) { return compute_stats(as_list(cases), today); }

}  // namespace qelvan
