// Figures of the home dashboard and the analysis board, computed from the cases of one scope.
//
// How the API uses it: read the caller's scope ONCE per request with
//   `store.cases_for_figures(scope)` (or `dashboard_cases`): the scope's cases in urgency order
// in the compact form of figure_cases.hpp, and hand them with today's date to
// `dashboard_figures` or `board_figures`, which write the answer's members as JSON bytes, in
// order, without a JSON tree. The payments of the cases are the scope's recoveries, so no
// separate payment list is needed for the monthly figures.
//
// The JSON functions (`dashboard_payload`, `board_payload`, `_group_sum`, `_aging_buckets`) take
// hydrated case records in urgency order (e.g. `store.list_cases(scope)`), turn them into the
// compact form and run the same rules; their result is what the written bytes read back as.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/rules/alerts.hpp"

namespace qelvan {

//! Number of cases and of alerts shown on the dashboard and the board.
inline constexpr std::size_t RECENT_CASES_SHOWN = 8;
inline constexpr std::size_t BOARD_ALERTS_SHOWN = 8;
//! Rows kept by `_group_sum`.
inline constexpr std::size_t GROUP_ROWS_SHOWN = 10;

struct MonthKey {
  std::string key;    //!< YYYY-MM
  std::string label;  //!< month number without leading zero and "月", e.g. "9月"
};

//! The last `n` calendar months up to today's, oldest first.
std::vector<MonthKey> _month_keys(int n, const Date& today = local_today());

//! One member of an answer: its key and the bytes of its value.
struct FigureMember {
  std::string key;
  std::shared_ptr<const ByteSource> json;
};

//! Dashboard members `stats` and `alerts` (the same bytes as `stats.alerts`); `recentCases`
//! and `meta` follow them in the answer and are the caller's.
std::vector<FigureMember> dashboard_figures(const FigureCases& cases,
                                            const Date& today = local_today());
//! Board members `stats`, `byStatus`, `byType`, `monthly`, `byOwner`, `byLawyer`, `aging`,
//! `alerts` (the first `BOARD_ALERTS_SHOWN` of the statistics' alerts).
std::vector<FigureMember> board_figures(const FigureCases& cases, const Date& today = local_today());

//! Rows {label, count, amount} grouped by the trimmed text `field` of the cases ("未指定" when
//! empty or missing), largest amount first (stable), at most `GROUP_ROWS_SHOWN` rows. `field`
//! is a key the compact form holds (figure_field); others throw std::invalid_argument.
Json _group_sum(const CaseList& cases, std::string_view field);

//! The four ageing rows {label, count, amount} over the open cases: "≤90天", "91-180天",
//! "181-365天", ">365天", aged from `payDate`, else `filingDate`, else the date of `createdAt`.
Json _aging_buckets(const CaseList& cases, const Date& today = local_today());

//! Dashboard payload `stats`, `alerts`, `recentCases`, `meta`.
//! `cases`: the scope's hydrated cases in urgency order (see above); `meta`: the meta record.
Json dashboard_payload(const CaseList& cases, const Json& meta, const Date& today = local_today());
Json dashboard_payload(const Json& cases, const Json& meta, const Date& today = local_today());

//! Board payload `stats`, `byStatus`, `byType`, `monthly`, `byOwner`, `byLawyer`, `aging`,
//! `alerts`. `cases`: the scope's hydrated cases in urgency order (see above).
Json board_payload(const CaseList& cases, const Date& today = local_today());
Json board_payload(const Json& cases, const Date& today = local_today());

}  // namespace qelvan
