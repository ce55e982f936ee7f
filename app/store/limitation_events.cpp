/*
 * Logs, lists, previews and undoes limitation-period events of a case. Every operation first loads
 * the case and refuses it when missing or outside the caller's scope. Adding sends the trimmed
 * date to `propose` with the case's pay date, today and the newest event's date, checks the kind
 * and the optional evidence link, stores the deadline before and after, and moves the case's
 * limit_date only when `apply` is true. Deleting touches only the newest event by rowid and puts
 * back its deadline_before when it had been applied, so applied events unwind in reverse order of
 * logging.
 */
#include "app/store/limitation_events.hpp"

#include "app/platform/clock.hpp"
#include "app/errors.hpp"
#include "app/rules/limitation_rule.hpp"
#include "app/store/input.hpp"
#include "app/formats/text.hpp"

namespace qelvan::limitation {
namespace {

// The entry tables an event may point to as its evidence, by the link type the page sends.
const TextPairs LINK_TABLES = {{"payment", "payments"},
                               {"followUp", "follow_ups"},
                               {"attachment", "attachments"}};

struct CaseDates {
  std::string tenant_id;
  std::string pay_date;
  std::string limit_date;
};

// Null or any non-text column reads as empty text.
std::string text_column(const Json& row, const char* key) {
  const Json& value = row[key];
  return value.is_string() ? value.get<std::string>() : std::string();
}

CaseDates case_checked(const Store& store, const std::string& case_id, const Scope& tenant_id) {
  Json row = store._one("SELECT tenant_id, pay_date, limit_date FROM cases WHERE id = ?", {case_id});
  if (row.is_null()) throw CaseNotFound();
  CaseDates dates{text_column(row, "tenant_id"), text_column(row, "pay_date"),
                  text_column(row, "limit_date")};
  // A tenant mismatch throws the same error as a missing case; an empty scope accepts a case of
  // any institution.
  if (tenant_id && *tenant_id != dates.tenant_id) throw CaseNotFound();
  return dates;
}

Json newest_row(const Store& store, const std::string& case_id) {
  // Newest means last inserted (highest rowid), not latest event date.
  return store._one("SELECT * FROM limitation_events WHERE case_id = ? ORDER BY rowid DESC LIMIT 1",
                    {case_id});
}

// Checks the case and the date against the rule; the proposal and the case's dates.
std::pair<Proposal, CaseDates> checked_proposal(const Store& store, const std::string& case_id,
                                                const Json& data, const Scope& tenant_id) {
  CaseDates dates = case_checked(store, case_id, tenant_id);
  Json newest = newest_row(store, case_id);
  // With no events the rule receives an empty newest date.
  std::string newest_date = newest.is_null() ? "" : text_column(newest, "date");
  Proposal proposal = propose(trim(input::text_or_empty(data, "date")), dates.pay_date,
                              local_today(), newest_date);
  return {proposal, dates};
}

std::string checked_kind(const Json& data) {
  std::string kind = trim(input::text_or_empty(data, "kind"));
  if (kind.empty()) throw ValidationError("请选择中断事由类型");
  if (!is_member(EVENT_KINDS, kind)) throw ValidationError("不支持的中断事由类型：" + kind);
  return kind;
}

// The evidence link: both empty, or an entry of the same case in one of LINK_TABLES.
std::pair<std::string, std::string> checked_link(const Store& store, const std::string& case_id,
                                                 const Json& data) {
  std::string link_type = trim(input::text_or_empty(data, "linkType"));
  std::string link_id = trim(input::text_or_empty(data, "linkId"));
  // When only one of the two is given: an empty type finds no table and is refused, an empty id
  // finds no row and is refused.
  if (link_type.empty() && link_id.empty()) return {"", ""};
  const std::string* table = nullptr;
  for (const auto& [type, name] : LINK_TABLES) {
    if (type == link_type) table = &name;
  }
  if (!table) throw ValidationError("不支持的关联记录类型：" + link_type);
  // Matching case_id as well refuses an entry that exists but belongs to another case.
  Json found = store._one("SELECT id FROM " + *table + " WHERE id = ? AND case_id = ?",
                          {link_id, case_id});
  if (found.is_null()) throw ValidationError("关联记录不存在或不属于本案件");
  return {link_type, link_id};
}

}  // namespace

Json event_entry(const Json& row) {
  return Json{{"id", row["id"]},
              {"date", row["date"]},
              {"kind", row["kind"]},
              {"evidence", text_column(row, "evidence")},
              {"linkType", text_column(row, "link_type")},
              {"linkId", text_column(row, "link_id")},
              {"deadlineBefore", text_column(row, "deadline_before")},
              {"deadlineAfter", row["deadline_after"]},
              {"applied", row["applied"] == 1},
              {"createdAt", row["created_at"]},
              {"createdBy", text_column(row, "created_by")}};
}

Json preview_event(Store& store, const std::string& case_id, const Json& data,
                   const Scope& tenant_id) {
  auto [proposal, dates] = checked_proposal(store, case_id, data, tenant_id);
  return Json{{"date", proposal.event_date},
              {"deadlineBefore", dates.limit_date},
              {"deadlineAfter", proposal.deadline}};
}

Json add_event(Store& store, const std::string& case_id, const Json& data, const Scope& tenant_id,
               const std::string& created_by) {
  Connection& conn = store.connection();
  // Under the write lock from the checks on, so two events logged at once cannot both read the
  // same newest event and deadline.
  WriteTransaction tx(conn);
  // Because the transaction is already open, the newest event and deadline read here are the ones
  // the insert builds on.
  auto [proposal, dates] = checked_proposal(store, case_id, data, tenant_id);
  std::string kind = checked_kind(data);
  Json evidence = input::text_or_empty(data, "evidence");
  auto [link_type, link_id] = checked_link(store, case_id, data);
  // Only a JSON boolean true applies the deadline; "true" as text or 1 does not.
  bool apply = input::has(data, "apply") && data["apply"].is_boolean() && data["apply"].get<bool>();
  std::string id = uid("le_");
  std::string now = now_iso();
  conn.execute(
      "INSERT INTO limitation_events(id, tenant_id, case_id, date, kind, evidence, link_type, "
      "link_id, deadline_before, deadline_after, applied, created_at, created_by) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, dates.tenant_id, case_id, proposal.event_date, kind, evidence, link_type, link_id,
       dates.limit_date, proposal.deadline, apply ? 1 : 0, now, created_by});
  if (apply) {
    conn.execute("UPDATE cases SET limit_date = ?, updated_at = ? WHERE id = ?",
                 {proposal.deadline, now, case_id});
  } else {
    // updated_at changes even when the deadline does not, since the case's log changed.
    conn.execute("UPDATE cases SET updated_at = ? WHERE id = ?", {now, case_id});
  }
  // Read back inside the transaction, so the returned entry carries the stored values.
  Json row = conn.query_one("SELECT * FROM limitation_events WHERE id = ?", {id});
  tx.commit();
  return event_entry(row);
}

Json delete_newest_event(Store& store, const std::string& case_id, const Scope& tenant_id) {
  Connection& conn = store.connection();
  WriteTransaction tx(conn);
  // Called only for its check; the dates are not needed here.
  case_checked(store, case_id, tenant_id);
  Json newest = newest_row(store, case_id);
  if (newest.is_null()) throw ValidationError("暂无时效事由可撤销");
  conn.execute("DELETE FROM limitation_events WHERE id = ?", {newest["id"]});
  std::string now = now_iso();
  // When deadline_before was null the limit date becomes empty text, since text_column reads null
  // as "".
  if (newest["applied"] == 1) {
    conn.execute("UPDATE cases SET limit_date = ?, updated_at = ? WHERE id = ?",
                 {text_column(newest, "deadline_before"), now, case_id});
  } else {
    conn.execute("UPDATE cases SET updated_at = ? WHERE id = ?", {now, case_id});
  }
  tx.commit();
  // The row was read before the delete, so the deleted event can still be returned.
  return event_entry(newest);
}

Json list_events(const Store& store, const std::string& case_id, const Scope& tenant_id) {
  case_checked(store, case_id, tenant_id);
  // Oldest first means insertion order by rowid, not ordered by event date.
  Json rows = store._rows("SELECT * FROM limitation_events WHERE case_id = ? ORDER BY rowid",
                          {case_id});
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(event_entry(row));
  return out;
}

}  // namespace qelvan::limitation
