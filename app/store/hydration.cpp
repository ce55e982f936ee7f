// Turning `cases` rows into full case records: entries, sums and the recovery rate.
//
// A list hydrates in bulk — one query for the cases and one per entry table for all of them —
// so its cost does not grow by four queries per case; `hydrate` of one row gives the same
// record and is what the bulk path is tested against.
#include <unordered_map>

#include "app/alerts.hpp"
#include "app/store/read_session.hpp"
#include "app/store/store.hpp"

namespace qelvan {
namespace {

struct EntryKind {
  const char* table;
  const char* order;  // oldest first; rowid keeps equal dates in insertion order
  Json (*shape)(const Json&);
  const char* record_key;
};

const EntryKind ENTRY_KINDS[] = {
    {"payments", "date", payment_entry, "payments"},
    {"follow_ups", "date", follow_up_entry, "followUps"},
    {"expenses", "date", expense_entry, "expenses"},
    {"attachments", "uploaded_at", attachment_entry, "attachments"},
};

Json start_record(const Json& row) {
  Json record = _case_to_dict(row);
  for (const auto& kind : ENTRY_KINDS) record[kind.record_key] = Json::array();
  return record;
}

void finish_record(Json& record) {
  record["paidSum"] = paid_of(record);
  record["rate"] = rate_of(record);
  const Json& expenses = record["expenses"];
  if (expenses.empty()) {
    record["expenseSum"] = 0;
    return;
  }
  double sum = 0.0;
  for (const auto& expense : expenses) {
    const Json& amount = expense["amount"];
    if (amount.is_number()) sum += amount.get<double>();
  }
  record["expenseSum"] = sum;
}

std::string entry_sql(const EntryKind& kind, const std::string& case_filter) {
  return std::string("SELECT * FROM ") + kind.table + " WHERE " + case_filter + " ORDER BY " +
         kind.order + ", rowid";
}

}  // namespace

Json Store::hydrate(const Json& row) const {
  ReadSession session(*this);
  Json record = start_record(row);
  for (const auto& kind : ENTRY_KINDS) {
    for (const auto& entry : session.conn().query(entry_sql(kind, "case_id = ?"), {row["id"]})) {
      record[kind.record_key].push_back(kind.shape(entry));
    }
  }
  finish_record(record);
  return record;
}

Json Store::load_cases(const std::string& where, const SqlParams& params) const {
  ReadSession session(*this);  // one snapshot for the cases and all their entries
  std::string filter = where.empty() ? std::string() : " WHERE " + where;
  // rowid order is creation order, the order lists keep for equal sort keys.
  auto rows = session.conn().query("SELECT * FROM cases" + filter + " ORDER BY rowid", params);
  Json records = Json::array();
  if (rows.empty()) return records;

  std::unordered_map<std::string, size_t> position;
  for (const auto& row : rows) {
    position.emplace(row["id"].get<std::string>(), records.size());
    records.push_back(start_record(row));
  }
  const std::string case_filter = "case_id IN (SELECT id FROM cases" + filter + ")";
  for (const auto& kind : ENTRY_KINDS) {
    for (const auto& entry : session.conn().query(entry_sql(kind, case_filter), params)) {
      auto it = position.find(entry["case_id"].get<std::string>());
      if (it != position.end()) records[it->second][kind.record_key].push_back(kind.shape(entry));
    }
  }
  for (auto& record : records) finish_record(record);
  return records;
}

}  // namespace qelvan
