// The cases that share one case's hearing day: what a conflict check for that case needs,
// without hydrating the rest of the ledger.
#include "app/rules/alerts.hpp"
#include "app/store/case_list.hpp"
#include "app/store/read_session.hpp"
#include "app/store/row_cursor.hpp"
#include "app/store/store.hpp"

namespace qelvan {
namespace {

//! Past this many cases on one day the id list would approach SQLite's limit on bound
//! parameters; the scope is then listed whole (the caller's rule filters it the same way).
constexpr std::size_t MAX_LISTED_IDS = 10000;

//! The day a stored hearing date reads as; a number reads as none, as in the hydrated record,
//! where only a text member is a date.
std::optional<Date> hearing_day(const RowCursor& row, int column) {
  if (row.kind(column) != RowCursor::Kind::text) return std::nullopt;
  return _parse(row.text(column));
}

}  // namespace

Json Store::cases_on_hearing_day_of(const std::string& case_id, const Scope& tenant_id) const {
  ReadSession session(*this);  // the day and the cases from one snapshot
  Connection& conn = session.conn();
  const std::string scope_sql = tenant_id ? " AND tenant_id = ?" : "";
  SqlParams own = {case_id};
  if (tenant_id) own.push_back(*tenant_id);
  std::optional<Date> day;
  {
    RowCursor row(conn, "SELECT hearing_date FROM cases WHERE id = ?" + scope_sql, own);
    if (row.next()) day = hearing_day(row, 0);
  }
  CaseQuery query;
  query.tenant = tenant_id;
  query.ids.emplace();
  if (day) {
    // Dates are free text: every stored form that reads as the day counts, so they are read
    // here rather than compared in SQL.
    SqlParams scope;
    if (tenant_id) scope.push_back(*tenant_id);
    RowCursor row(conn,
                  "SELECT id, hearing_date FROM cases WHERE hearing_date <> ''" + scope_sql +
                      " ORDER BY rowid",
                  scope);
    while (row.next()) {
      if (hearing_day(row, 1) == day) query.ids->emplace_back(row.text(0));
    }
    if (query.ids->size() > MAX_LISTED_IDS) query.ids.reset();
  }
  return Json::parse(read_listing(session, query)->text());
}

}  // namespace qelvan
