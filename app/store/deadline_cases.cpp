// The cases the whole-ledger deadline answers need, picked from a few columns before any record
// is made: a ledger of tens of thousands of cases has a few hundred coming hearings and a
// handful of dates typed as words, and only those are hydrated.
#include "app/formats/text.hpp"
#include "app/rules/alerts.hpp"
#include "app/rules/date_problems.hpp"
#include "app/store/case_list.hpp"
#include "app/store/read_session.hpp"
#include "app/store/row_cursor.hpp"
#include "app/store/store.hpp"

namespace qelvan {
namespace {

//! Past this many picked cases the id list would approach SQLite's limit on bound parameters;
//! the scope is then read whole (the rules filter it the same way).
constexpr std::size_t MAX_PICKED_IDS = 10000;

//! As the record's text reads (a stored number is no text, so no date there); blobs are text in
//! the record too.
std::optional<Date> picked_text_date(const RowCursor& row, int column) {
  if (row.kind(column) != RowCursor::Kind::text) return std::nullopt;
  return _parse(row.text(column));
}

//! What the date-problem rule reports: a number, or text that is neither blank nor a real day.
//! Text with bytes that are not UTF-8 is never a real day, before or after the record replaces
//! them, so reading the stored bytes picks the same cases.
bool holds_no_day(const RowCursor& row, int column) {
  switch (row.kind(column)) {
    case RowCursor::Kind::null:
      return false;
    case RowCursor::Kind::integer:
    case RowCursor::Kind::real:
      return true;
    case RowCursor::Kind::text: {
      std::string_view text = row.text(column);
      return !trim(text).empty() && !is_real_iso_date(text);
    }
  }
  return true;
}

}  // namespace

void Store::for_each_candidate_case(const Scope& tenant_id, const std::string& columns,
                                    const std::function<bool(const RowCursor&)>& candidate,
                                    const std::function<void(const Json&)>& visit) const {
  ReadSession session(*this);  // the picking and the records from one snapshot
  CaseQuery query;
  query.tenant = tenant_id;
  query.entries = false;
  query.ids.emplace();
  {
    SqlParams scope;
    if (tenant_id) scope.push_back(*tenant_id);
    RowCursor row(session.conn(),
                  "SELECT id, " + columns + " FROM cases" +
                      (tenant_id ? " WHERE tenant_id = ?" : "") + " ORDER BY rowid",
                  scope);
    while (row.next()) {
      if (candidate(row)) query.ids->emplace_back(row.text(0));
    }
  }
  if (query.ids->size() > MAX_PICKED_IDS) {
    query.ids.reset();
  } else {
    // The ids were picked within the scope; the id lookups alone are cheaper for SQLite than
    // the institution's index with the ids checked row by row.
    query.tenant.reset();
  }
  for_each_record(*read_listing(session, query), visit);
}

void Store::for_each_case_heard_from(const Date& today, const Scope& tenant_id,
                                     const std::function<void(const Json&)>& visit) const {
  const auto from = std::chrono::sys_days{today};
  for_each_candidate_case(
      tenant_id, "hearing_date",
      [from](const RowCursor& row) {
        auto day = picked_text_date(row, 1);
        return day && std::chrono::sys_days{*day} >= from;
      },
      visit);
}

std::optional<Date> Store::hearing_day_of(const std::string& case_id,
                                          const Scope& tenant_id) const {
  ReadSession session(*this);
  SqlParams params = {case_id};
  if (tenant_id) params.push_back(*tenant_id);
  RowCursor row(session.conn(),
                std::string("SELECT hearing_date FROM cases WHERE id = ?") +
                    (tenant_id ? " AND tenant_id = ?" : ""),
                params);
  return row.next() ? picked_text_date(row, 0) : std::nullopt;
}

void Store::for_each_case_heard_on(const Date& day, const Scope& tenant_id,
                                   const std::function<void(const Json&)>& visit) const {
  for_each_candidate_case(
      tenant_id, "hearing_date",
      [day](const RowCursor& row) { return picked_text_date(row, 1) == day; }, visit);
}

void Store::for_each_case_with_date_text(const Scope& tenant_id,
                                         const std::function<void(const Json&)>& visit) const {
  for_each_candidate_case(
      tenant_id, "limit_date, hearing_date, next_date",
      [](const RowCursor& row) {
        return holds_no_day(row, 1) || holds_no_day(row, 2) || holds_no_day(row, 3);
      },
      visit);
}

}  // namespace qelvan
