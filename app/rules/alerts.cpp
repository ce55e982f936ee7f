/*
 * Reads stored dates, in calendar and ISO week forms, turns open cases into deadline alerts and
 * sums portfolio statistics, writing all of it as JSON text. find_alerts runs the next-action,
 * hearing and limitation rules on each open case, then stable-sorts by sort key. write_stats
 * reuses those same alerts twice: for the overdue count and as the record's alerts array, which it
 * builds in blocks and nests inside the record. The Json overloads put records into a FigureCases
 * (a single case for paid_of, target_of and rate_of), run the same code and parse the written text
 * back, so records and rows share one set of rules.
 */
#include "app/rules/alerts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/platform/clock.hpp"

namespace qelvan {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Thresholds of the deadline watch that are not settings.
constexpr int NEXT_SOON_DAYS = 3;
// A hearing 0 to 2 days out is danger; later ones inside the window are warn.
constexpr int HEARING_DANGER_DAYS = 2;
// A limitation 15 days out or nearer is danger, and so is an expired one, since its count is
// negative.
constexpr int LIMIT_DANGER_DAYS = 15;
// Subtracted from limitation sort keys so they sort ahead of most other alerts: a limitation 10
// days out gets -90, before a next action 5 days overdue (-5) or a hearing today (0). A next
// action 120 days overdue (-120) still comes first.
constexpr int LIMIT_SORT_SHIFT = 100;
// Open cases whose limitation is 0 to 30 days out count as risk; this does not depend on the alert
// window.
constexpr int RISK_WINDOW_DAYS = 30;

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Reads `count` ASCII digits at `pos`; -1 when any of them is not a digit.
int digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  // The bounds check comes first, so a text that is too short gives -1 instead of being read past
  // its end.
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Zero and negative parts are refused before the casts to unsigned, which would otherwise wrap;
// ok() then refuses impossible dates such as month 13 or 2023-02-30.
std::optional<Date> checked_date(int year, int month, int day) {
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

// The weekday runs from 1 (Monday) to 7, and week 53 is accepted only in years that have it.
std::optional<Date> week_date(int year, int week, int weekday) {
  if (year < 1 || weekday < 1 || weekday > 7 || week < 1 || week > 53) return std::nullopt;
  if (week == 53 && !has_week_53(year)) return std::nullopt;
  // Week 1 is the week that holds 4 January.
  sys_days jan4{std::chrono::year{year} / 1 / 4};
  unsigned jan4_iso_weekday = std::chrono::weekday{jan4}.iso_encoding();
  // Example: 2025-01-04 is a Saturday (ISO 6), so week 1 starts on Monday 2024-12-30, and
  // 2025-W01-3 is 2024-12-30 plus 2 days, which is 2025-01-01.
  sys_days monday_week1 = jan4 - days{jan4_iso_weekday - 1};
  sys_days result = monday_week1 + days{(week - 1) * 7 + (weekday - 1)};
  Date date{result};
  int result_year = static_cast<int>(date.year());
  // The Monday of week 1 can fall in the year before, so results are checked against years 1 to
  // 9999 and refused outside that range.
  if (result_year < 1 || result_year > 9999) return std::nullopt;
  return date;
}

// YYYY-Www, YYYYWww, YYYY-Www-D, YYYYWwwD; `pos` points at the W.
std::optional<Date> parse_week_form(std::string_view text, int year, bool dashed, std::size_t pos) {
  int week = digits_at(text, pos + 1, 2);
  if (week < 0) return std::nullopt;
  std::size_t next = pos + 3;
  int weekday = 1;
  // Without a suffix the day is Monday (1). A suffix must match the year's dash style: 2025-W01-3
  // and 2025W013 are accepted, while 2025-W013 is refused.
  if (next < text.size()) {
    if ((text[next] == '-') != dashed) return std::nullopt;
    next += dashed ? 1 : 0;
    // The suffix must be exactly one character, and it has to be the text's last.
    if (next + 1 != text.size()) return std::nullopt;
    weekday = digits_at(text, next, 1);
    if (weekday < 0) return std::nullopt;
  }
  return week_date(year, week, weekday);
}

// YYYY-MM-DD or YYYYMMDD.
std::optional<Date> parse_calendar_form(std::string_view text, int year, bool dashed) {
  std::size_t pos = dashed ? 5 : 4;
  int month = digits_at(text, pos, 2);
  pos += 2;
  // A month with nothing after it fails here, so a year-month such as 2025-03 reads as no date.
  if (month < 0 || pos >= text.size()) return std::nullopt;
  if ((text[pos] == '-') != dashed) return std::nullopt;
  pos += dashed ? 1 : 0;
  // The day must be exactly the last two characters.
  if (pos + 2 != text.size()) return std::nullopt;
  int day = digits_at(text, pos, 2);
  if (day < 0) return std::nullopt;
  return checked_date(year, month, day);
}


// The alert rules, one per kind of date. Each adds at most one alert of case `index`.

void add_next_action_alert(const FigureCases& cases, std::uint32_t index, const Date& today,
                           std::vector<Alert>& out) {
  const FigureCase& c = cases.cases[index];
  if (is_empty(c.next_date)) return;
  auto d = day_diff(c.next_date, today);
  // An unreadable next date raises nothing, the same as an empty one.
  if (!d) return;
  std::string scratch;
  std::string detail = is_empty(c.next_action) ? "跟进事项" : std::string(text_of(c.next_action, scratch));
  // The sort key is the signed day count: 4 days overdue gives -4, today gives 0, and 1 to 3 days
  // ahead give 1 to 3. Anything further ahead adds no alert.
  if (*d < 0) {
    out.push_back({index, "overdue", "danger", *d, c.next_date,
                   "待办逾期 " + std::to_string(-*d) + " 天", std::move(detail)});
  } else if (*d == 0) {
    out.push_back({index, "today", "warn", 0, c.next_date, "今日待办", std::move(detail)});
  } else if (*d <= NEXT_SOON_DAYS) {
    out.push_back({index, "soon", "warn", *d, c.next_date, std::to_string(*d) + " 天后待办",
                   std::move(detail)});
  }
}

void add_hearing_alert(const FigureCases& cases, std::uint32_t index, const Date& today,
                       int window, std::vector<Alert>& out) {
  const FigureCase& c = cases.cases[index];
  if (is_empty(c.hearing_date)) return;
  auto d = day_diff(c.hearing_date, today);
  // Only hearings from today through `window` days ahead are raised; past hearings are silent.
  if (!d || *d < 0 || *d > window) return;
  std::string scratch;
  std::string detail(text_of(c.court, scratch));
  if (detail.empty()) detail = "法院未填";
  std::string_view court_case_no = text_of(c.court_case_no, scratch);
  if (!court_case_no.empty()) {
    detail += " · ";
    detail += court_case_no;
  }
  std::string title = *d == 0 ? "今日开庭" : "开庭倒计时 " + std::to_string(*d) + " 天";
  // Example: a hearing 2 days out is danger, and one 5 days out is warn.
  const char* level = *d <= HEARING_DANGER_DAYS ? "danger" : "warn";
  out.push_back({index, "hearing", level, *d, c.hearing_date, std::move(title), std::move(detail)});
}

void add_limit_alert(const FigureCases& cases, std::uint32_t index, const Date& today, int window,
                     std::vector<Alert>& out) {
  const FigureCase& c = cases.cases[index];
  if (is_empty(c.limit_date)) return;
  auto d = day_diff(c.limit_date, today);
  // No lower bound: an expired limitation of an open case is raised every day.
  if (!d || *d > window) return;
  std::string title = *d < 0 ? "诉讼时效已届满 " + std::to_string(-*d) + " 天"
                             : "诉讼时效仅剩 " + std::to_string(*d) + " 天";
  std::string scratch;
  std::string detail = "时效截止 ";
  detail += text_of(c.limit_date, scratch);
  detail += "，逾期将丧失胜诉权";
  const char* level = *d <= LIMIT_DANGER_DAYS ? "danger" : "warn";
  // Example: 10 days left gives level danger and key -90; 40 days left gives warn and key -60.
  out.push_back({index, "limit", level, *d - LIMIT_SORT_SHIFT, c.limit_date, std::move(title),
                 std::move(detail)});
}

void append_alert(std::string& out, const FigureCases& cases, const Alert& alert) {
  const FigureCase& c = cases.cases[alert.case_index];
  std::string scratch;
  out += "{\"cid\":";
  // A missing id prints as "" so every alert record has a cid member.
  if (c.id.kind() == FigureValue::Kind::missing) {
    out += "\"\"";
  } else {
    json_append_value(out, c.id);
  }
  out += ",\"caseNo\":";
  json_append_string(out, text_of(c.case_no, scratch));
  out += ",\"insured\":";
  json_append_string(out, text_of(c.insured, scratch));
  out += ",\"kind\":";
  json_append_string(out, alert.kind);
  out += ",\"level\":";
  json_append_string(out, alert.level);
  out += ",\"sortKey\":";
  json_append_integer(out, alert.sort_key);
  out += ",\"date\":";
  json_append_value(out, alert.date);
  out += ",\"title\":";
  json_append_string(out, alert.title);
  out += ",\"detail\":";
  json_append_string(out, alert.detail);
  out += '}';
}

// The sums and counts of the statistics record, in the order of its members.
struct StatsFigures {
  int total = 0, open = 0, risk = 0, pay_count = 0, overdue = 0;
  double open_amt = 0.0, paid_all = 0.0, target_all = 0.0, expense_all = 0.0;
  double month_paid = 0.0, year_paid = 0.0;
};

StatsFigures stats_figures(const FigureCases& cases, const std::vector<Alert>& alerts,
                           const Date& today) {
  // From YYYY-MM-DD, month_key is the first 7 characters (2025-03) and year_key the first 4
  // (2025).
  const std::string today_text = format_date(today);
  const std::string_view month_key = std::string_view(today_text).substr(0, 7);
  const std::string_view year_key = std::string_view(today_text).substr(0, 4);
  StatsFigures f;
  f.total = static_cast<int>(cases.cases.size());
  std::string scratch;
  for (const FigureCase& c : cases.cases) {
    // Paid, target and expense sums include closed cases; open_amt only adds open ones.
    f.paid_all += paid_total(cases, c);
    double target = target_of(c);
    f.target_all += target;
    for (const FigureEntry& e : cases.expenses_of(c)) f.expense_all += number_of(e.amount);
    bool open_case = !is_closed(c);
    if (open_case) {
      ++f.open;
      f.open_amt += target;
    }
    for (const FigureEntry& p : cases.payments_of(c)) {
      ++f.pay_count;
      double amount = number_of(p.amount);
      // Plain text prefixes: a payment date is never read as a date here.
      std::string_view month = text_of(p.date, scratch).substr(0, 7);
      // Example: a payment dated 2025-03-14 adds to monthPaid and yearPaid when today is in
      // 2025-03, and only to yearPaid when today is in 2025-07.
      if (month == month_key) f.month_paid += amount;
      if (month.substr(0, 4) == year_key) f.year_paid += amount;
    }
    if (open_case) {
      // Risk counts open cases with 0 to 30 days left; unlike limitation alerts, expired
      // limitations are not counted.
      auto d = day_diff(c.limit_date, today);
      if (d && *d >= 0 && *d <= RISK_WINDOW_DAYS) ++f.risk;
    }
  }
  // Counts only overdue next-action alerts, which find_alerts has already limited to open cases.
  f.overdue = static_cast<int>(std::count_if(alerts.begin(), alerts.end(), [](const Alert& a) {
    return std::string_view(a.kind) == "overdue";
  }));
  return f;
}

// The statistics record up to the value of its last member, `alerts`.
std::string stats_head(const StatsFigures& f, std::size_t alert_count) {
  std::string out;
  auto integer = [&](const char* key, std::int64_t value) {
    out += key;
    json_append_integer(out, value);
  };
  auto number = [&](const char* key, double value) {
    out += key;
    json_append_number(out, value);
  };
  integer("{\"total\":", f.total);
  integer(",\"open\":", f.open);
  number(",\"openAmt\":", f.open_amt);
  number(",\"paidAll\":", f.paid_all);
  number(",\"targetAll\":", f.target_all);
  number(",\"expenseAll\":", f.expense_all);
  number(",\"netRecovered\":", f.paid_all - f.expense_all);
  // Example: paid 30000 against target 120000 writes 25.0; a target of 0 or less writes the
  // integer 0.
  if (f.target_all > 0) {
    number(",\"rate\":", f.paid_all / f.target_all * 100.0);
  } else {
    integer(",\"rate\":", 0);
  }
  integer(",\"risk\":", f.risk);
  // riskCount is the number of alerts of every kind, not the same figure as risk.
  integer(",\"riskCount\":", static_cast<std::int64_t>(alert_count));
  integer(",\"overdue\":", f.overdue);
  number(",\"monthPaid\":", f.month_paid);
  number(",\"yearPaid\":", f.year_paid);
  integer(",\"payCount\":", f.pay_count);
  // The record is left open; the caller adds the alerts array and the closing brace.
  out += ",\"alerts\":";
  return out;
}

const CaseList& as_list(const Json& cases) {
  // A non-array reads as an empty list; the static keeps the returned reference valid after the
  // call.
  static const CaseList none;
  return cases.is_array() ? cases.get_ref<const Json::array_t&>() : none;
}

}  // namespace

Date local_today() {
  // If the clock text does not read as a date, the result is the sys_days epoch, 1970-01-01.
  auto parsed = _parse(clock::today_iso());
  return parsed ? *parsed : Date{sys_days{}};
}

std::string format_date(const Date& date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

std::optional<Date> _parse(std::string_view text) {
  // Ten characters cover a timestamp's date part; a non-ASCII character within them makes the
  // value unreadable either way, so cutting bytes is as good as cutting characters here.
  text = text.substr(0, std::min<std::size_t>(10, text.size()));
  // Accepted lengths: 7 (YYYYWww), 8 (YYYYMMDD, YYYY-Www, YYYYWwwD) and 10 (YYYY-MM-DD,
  // YYYY-Www-D).
  if (text.size() != 7 && text.size() != 8 && text.size() != 10) return std::nullopt;
  int year = digits_at(text, 0, 4);
  if (year < 0) return std::nullopt;
  // The length is at least 7 here, so index 4 exists.
  bool dashed = text[4] == '-';
  std::size_t pos = dashed ? 5 : 4;
  if (pos < text.size() && text[pos] == 'W') return parse_week_form(text, year, dashed, pos);
  return parse_calendar_form(text, year, dashed);
}

std::optional<Date> _parse(const std::string& text) { return _parse(std::string_view(text)); }

std::optional<Date> _parse(const char* text) {
  if (text == nullptr) return std::nullopt;
  return _parse(std::string_view(text));
}

std::optional<Date> _parse(const Json& value) { return read_date(figure_value(value)); }

std::optional<int> day_diff(const Json& value, const Date& today) {
  return day_diff(figure_value(value), today);
}

// A record that is not an object, or one without a status, counts as open.
bool is_closed(const Json& c) {
  if (!c.is_object()) return false;
  auto status = c.find("status");
  return status != c.end() && is_closed_status(figure_value(*status));
}

Json paid_of(const Json& c) {
  FigureCases one;
  // Builds a one-case FigureCases so the same writer decides the integer-0 versus double kind.
  add_figure_record(one, c);
  std::string text;
  append_paid(text, one, one.cases[0]);
  return Json::parse(text);
}

double target_of(const Json& c) {
  FigureCases one;
  add_figure_record(one, c);
  return target_of(one.cases[0]);
}

Json rate_of(const Json& c) {
  FigureCases one;
  add_figure_record(one, c);
  std::string text;
  append_rate(text, one, one.cases[0]);
  return Json::parse(text);
}

std::vector<Alert> find_alerts(const FigureCases& cases, const Date& today, int limit_warn_days,
                               int hearing_warn_days) {
  std::vector<Alert> alerts;
  for (std::uint32_t i = 0; i < cases.cases.size(); ++i) {
    // Closed cases are skipped. Each open case adds at most three alerts, in the order next
    // action, hearing, limitation.
    if (is_closed(cases.cases[i])) continue;
    add_next_action_alert(cases, i, today, alerts);
    add_hearing_alert(cases, i, today, hearing_warn_days, alerts);
    add_limit_alert(cases, i, today, limit_warn_days, alerts);
  }
  // The stable sort keeps case order, and that per-case order, among equal keys.
  std::stable_sort(alerts.begin(), alerts.end(),
                   [](const Alert& a, const Alert& b) { return a.sort_key < b.sort_key; });
  return alerts;
}

void append_alerts(std::string& out, const FigureCases& cases, std::span<const Alert> alerts) {
  out += '[';
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    if (i > 0) out += ',';
    append_alert(out, cases, alerts[i]);
  }
  out += ']';
}

StatsBytes write_stats(const FigureCases& cases, const Date& today) {
  StatsBytes out;
  // Uses the default windows, 60 and 7 days; callers of write_stats cannot change them.
  out.alerts = find_alerts(cases, today);
  // A large scope has thousands of alerts: written in blocks, not one growing string.
  auto alerts_json = std::make_shared<TextBlocks>();
  alerts_json->tail() += '[';
  for (std::size_t i = 0; i < out.alerts.size(); ++i) {
    std::string& tail = alerts_json->tail();
    if (i > 0) tail += ',';
    append_alert(tail, cases, out.alerts[i]);
  }
  alerts_json->tail() += ']';
  auto record = std::make_shared<JsonBody>();
  // The head, the alerts array and "}" are queued in that order, producing one complete record.
  record->raw(stats_head(stats_figures(cases, out.alerts, today), out.alerts.size()));
  record->source(alerts_json);
  record->raw("}");
  // The array is also returned on its own, for answers that show the alerts a second time.
  out.alerts_json = std::move(alerts_json);
  out.json = std::move(record);
  return out;
}

Json build_alerts(const CaseList& cases, const Date& today, int limit_warn_days, int hearing_warn_days) {
  FigureCases figures = figure_cases_of(cases);
  std::string text;
  append_alerts(text, figures, find_alerts(figures, today, limit_warn_days, hearing_warn_days));
  return Json::parse(text);
}

Json build_alerts(const Json& cases, const Date& today, int limit_warn_days, int hearing_warn_days) {
  return build_alerts(as_list(cases), today, limit_warn_days, hearing_warn_days);
}

Json compute_stats(const CaseList& cases, const Date& today) {
  // The written record is parsed back, so it reads the same as the byte form.
  return Json::parse(write_stats(figure_cases_of(cases), today).json->text());
}

Json compute_stats(const Json& cases, const Date& today) { return compute_stats(as_list(cases), today); }

}  // namespace qelvan
