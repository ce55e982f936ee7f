// Deadline watch: reading stored dates, alerts and portfolio statistics over case records.
//
// Pure functions over the compact case form of figure_cases.hpp; the JSON functions take
// hydrated case records (camelCase keys; for the date and target fields the snake_case column
// name is read when the camelCase key is missing or empty), turn them into that form and run the
// same rules, so there is one set of rules for records and for rows. Nothing here touches the
// database, files or the network, and everything is safe to call from any thread. "Today" is
// always an argument that defaults to the local date of `qelvan::clock`.
//
// Number kinds: a sum over no entries is the JSON integer 0, any other sum a double, so that
// records print as the rest of the system expects (0 versus 386000.0).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/rules/figure_cases.hpp"
#include "app/formats/json_writer.hpp"

namespace qelvan {

using Json = nlohmann::ordered_json;
//! A calendar date without time or zone.
using Date = std::chrono::year_month_day;
//! A sequence of case records; the same type as the array inside a JSON array.
using CaseList = Json::array_t;

//! A limitation date this many days ahead or nearer raises an alert.
inline constexpr int LIMIT_WARN_DAYS = 60;
//! A hearing this many days ahead or nearer raises an alert.
inline constexpr int HEARING_WARN_DAYS = 7;
//! Case statuses that count as closed; every other status is open.
inline constexpr std::array<std::string_view, 2> CLOSED_STATUSES = {"已结案", "已终止"};

//! Today's local calendar date, from `qelvan::clock`.
Date local_today();
//! `date` as YYYY-MM-DD.
std::string format_date(const Date& date);

//! Reads a stored date: its first ten characters as ISO 8601 (YYYY-MM-DD, YYYYMMDD or a week
//! date such as 2025-W01-3). Absent, null, empty, malformed or impossible values give nothing.
std::optional<Date> _parse(const Json& value);
std::optional<Date> _parse(std::string_view text);
std::optional<Date> _parse(const std::string& text);
std::optional<Date> _parse(const char* text);

//! Whole days from `today` to the stored date: positive ahead, 0 today, negative past;
//! nothing when the value does not read as a date.
std::optional<int> day_diff(const Json& value, const Date& today = local_today());

//! True when the case's `status` is one of `CLOSED_STATUSES`.
bool is_closed(const Json& c);

//! Sum of the case's payment amounts: integer 0 without payments, otherwise a double.
Json paid_of(const Json& c);

//! The case's recovery target: `recoverTarget`, else `recover_target`, else 0.
double target_of(const Json& c);

//! Recovery rate in percent, capped at 100: integer 0 when the target is 0 or less, otherwise
//! a double. Both kinds read back with `.get<double>()`.
Json rate_of(const Json& c);

//! One alert of an open case, as `build_alerts` describes it; the case by its index.
struct Alert {
  std::uint32_t case_index = 0;
  const char* kind = "";
  const char* level = "";
  int sort_key = 0;
  //! The stored date that raised it, as stored (text or a whole number).
  FigureValue date;
  std::string title;
  std::string detail;
};

//! The alerts of the open cases, stably sorted by `sort_key` (as `build_alerts`).
std::vector<Alert> find_alerts(const FigureCases& cases, const Date& today = local_today(),
                               int limit_warn_days = LIMIT_WARN_DAYS,
                               int hearing_warn_days = HEARING_WARN_DAYS);
//! Appends `alerts` as the JSON array of their records {cid, caseNo, insured, kind, level,
//! sortKey, date, title, detail}.
void append_alerts(std::string& out, const FigureCases& cases, std::span<const Alert> alerts);

//! The statistics of a scope as JSON bytes, for answers written without a JSON tree.
struct StatsBytes {
  //! The alerts, sorted.
  std::vector<Alert> alerts;
  //! Their JSON array: the record's `alerts`, which answers may show once more.
  std::shared_ptr<const ByteSource> alerts_json;
  //! The statistics record, `alerts_json` inside.
  std::shared_ptr<const ByteSource> json;
};
//! The statistics record (see `compute_stats`) of `cases` on `today`, written.
StatsBytes write_stats(const FigureCases& cases, const Date& today = local_today());

//! Alert records of the open cases, stably sorted by `sortKey` (ties keep case order, then
//! next action before hearing before limitation).
Json build_alerts(const CaseList& cases, const Date& today = local_today(),
                  int limit_warn_days = LIMIT_WARN_DAYS,
                  int hearing_warn_days = HEARING_WARN_DAYS);
//! Same, for a JSON array of case records.
Json build_alerts(const Json& cases, const Date& today = local_today(),
                  int limit_warn_days = LIMIT_WARN_DAYS,
                  int hearing_warn_days = HEARING_WARN_DAYS);

//! The statistics record (with its `alerts`) of the cases on `today`.
Json compute_stats(const CaseList& cases, const Date& today = local_today());
//! Same, for a JSON array of case records.
Json compute_stats(const Json& cases, const Date& today = local_today());

}  // namespace qelvan
