// Entries under a case: payments, follow-ups, expenses and attachment records.
#include "app/platform/clock.hpp"
#include "app/errors.hpp"
#include "app/store/input.hpp"
#include "app/store/read_session.hpp"
#include "app/store/row_cursor.hpp"
#include "app/store/store.hpp"
#include "app/formats/text.hpp"

namespace qelvan {
namespace {

// The entry's business date: the request's when given, else today.
std::string entry_date(const Json& data) {
  // A missing, non-text or empty date becomes today's ISO date; any given text is used as it
  // stands here.
  std::string date = input::text_or_empty(data, "date");
  return date.empty() ? clock::today_iso() : date;
}

// A vocabulary choice: the given text when listed, else "其他".
std::string coerce(const Json& data, const char* key, const std::vector<std::string>& vocabulary) {
  // Absent, non-text and unlisted values all become "其他", so this field never makes a request
  // fail.
  if (!input::has(data, key) || !data[key].is_string()) return "其他";
  const auto& value = data[key].get_ref<const std::string&>();
  return is_member(vocabulary, value) ? value : "其他";
}

// Inserts one entry row and moves its case's updated_at, together or not at all.
void insert_entry(Connection& conn, const std::string& insert_sql, const SqlParams& params,
                  const std::string& now, const std::string& case_id) {
  // The entry row and the case's updated_at change in one transaction; updatedAt is the key of the
  // "recent" list sort, so adding an entry moves its case up that list.
  WriteTransaction tx(conn);
  conn.execute(insert_sql, params);
  conn.execute("UPDATE cases SET updated_at = ? WHERE id = ?", {now, case_id});
  tx.commit();
}

}  // namespace

// The shared gate of every entry operation: an unknown case or another tenant's case throws. The
// returned tenant is the case's own, and new entries are stored under it even when the caller's
// scope is empty.
std::string Store::case_tenant_checked(const std::string& case_id, const Scope& tenant_id) const {
  Json row = _one("SELECT tenant_id FROM cases WHERE id = ?", {case_id});
  if (row.is_null()) throw ValidationError("案件不存在");
  std::string case_tenant = row["tenant_id"].get<std::string>();
  if (tenant_id && *tenant_id != case_tenant) throw ValidationError("无权操作其他机构的案件");
  return case_tenant;
}

Json Store::add_payment(const std::string& case_id, const Json& data, const Scope& tenant_id,
                        const std::string& created_by) {
  std::string case_tenant = case_tenant_checked(case_id, tenant_id);
  double amount = input::read_amount(data, "amount", "回款金额");
  // Only the amount is required and checked; date, method and note fall back to defaults or are
  // taken as given.
  if (amount <= 0) throw ValidationError("请填写大于 0 的回款金额");
  std::string date = entry_date(data);
  std::string method = coerce(data, "method", PAY_METHODS);
  Json note = input::text_value(data, "note");
  std::string id = uid("p_");
  std::string now = now_iso();
  insert_entry(*conn_,
               "INSERT INTO payments(id, tenant_id, case_id, date, amount, method, note, "
               "created_at, created_by) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {id, case_tenant, case_id, date, amount, method, note, now, created_by}, now,
               case_id);
  // The answer echoes the stored, defaulted values of the new entry alone, not the hydrated case
  // with its sums.
  return Json{{"id", id}, {"date", date}, {"amount", amount}, {"method", method}, {"note", note}};
}

Json Store::add_follow_up(const std::string& case_id, const Json& data, const Scope& tenant_id,
                          const std::string& operator_name) {
  std::string case_tenant = case_tenant_checked(case_id, tenant_id);
  std::string content = trim(input::text_or_empty(data, "content"));
  if (content.empty()) throw ValidationError("请填写跟进内容");
  std::string way = coerce(data, "way", FOLLOW_WAYS);
  std::string date = entry_date(data);
  Json next_plan = input::text_value(data, "nextPlan");
  std::string given_operator = input::text_or_empty(data, "operator");
  // An operator named in the body takes precedence over the caller's operator_name.
  std::string operator_text = given_operator.empty() ? operator_name : given_operator;
  std::string id = uid("f_");
  std::string now = now_iso();
  insert_entry(*conn_,
               "INSERT INTO follow_ups(id, tenant_id, case_id, date, way, content, next_plan, "
               "operator, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {id, case_tenant, case_id, date, way, content, next_plan, operator_text, now}, now,
               case_id);
  return Json{{"id", id},           {"date", date},         {"way", way},
              {"content", content}, {"nextPlan", next_plan}, {"operator", operator_text}};
}

Json Store::add_expense(const std::string& case_id, const Json& data, const Scope& tenant_id,
                        const std::string& created_by) {
  std::string case_tenant = case_tenant_checked(case_id, tenant_id);
  double amount = input::read_amount(data, "amount", "费用金额");
  if (amount <= 0) throw ValidationError("请填写大于 0 的费用金额");
  std::string type = coerce(data, "type", EXPENSE_TYPES);
  std::string date = entry_date(data);
  Json note = input::text_value(data, "note");
  std::string id = uid("e_");
  std::string now = now_iso();
  insert_entry(*conn_,
               "INSERT INTO expenses(id, tenant_id, case_id, date, type, amount, note, "
               "created_at, created_by) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {id, case_tenant, case_id, date, type, amount, note, now, created_by}, now,
               case_id);
  return Json{{"id", id}, {"date", date}, {"type", type}, {"amount", amount}, {"note", note}};
}

namespace {

void delete_entry(Connection& conn, const char* table, const std::string& entry_id,
                  const std::string& case_id) {
  // The WHERE clause also matches case_id, so an entry id that belongs to another case deletes
  // nothing and raises no error; unlike adding, deleting leaves the case's updated_at unchanged.
  WriteTransaction tx(conn);
  conn.execute(std::string("DELETE FROM ") + table + " WHERE id = ? AND case_id = ?",
               {entry_id, case_id});
  tx.commit();
}

}  // namespace

void Store::delete_payment(const std::string& case_id, const std::string& pay_id,
                           const Scope& tenant_id) {
  // Called only for its throw; the case id in delete_entry's WHERE clause bounds the deletion to
  // this case.
  case_tenant_checked(case_id, tenant_id);
  delete_entry(*conn_, "payments", pay_id, case_id);
}

void Store::delete_follow_up(const std::string& case_id, const std::string& fid,
                             const Scope& tenant_id) {
  case_tenant_checked(case_id, tenant_id);
  delete_entry(*conn_, "follow_ups", fid, case_id);
}

void Store::delete_expense(const std::string& case_id, const std::string& eid,
                           const Scope& tenant_id) {
  case_tenant_checked(case_id, tenant_id);
  delete_entry(*conn_, "expenses", eid, case_id);
}

Json Store::add_attachment(const std::string& case_id, const std::string& filename,
                           const std::string& stored_path, long long size,
                           const std::string& mime, const Scope& tenant_id,
                           const std::string& uploaded_by) {
  std::string case_tenant = case_tenant_checked(case_id, tenant_id);
  std::string id = uid("at_");
  // Unlike the other three entry kinds, an attachment is inserted without moving its case's
  // updated_at.
  WriteTransaction tx(*conn_);
  conn_->execute(
      "INSERT INTO attachments(id, tenant_id, case_id, filename, stored_path, size, mime, "
      "uploaded_at, uploaded_by) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, case_tenant, case_id, filename, stored_path, size, mime, now_iso(), uploaded_by});
  tx.commit();
  return Json{{"id", id}, {"filename", filename}, {"size", size}, {"mime", mime}};
}

Json Store::get_attachment(const std::string& aid, const Scope& tenant_id) const {
  Json row = _one("SELECT * FROM attachments WHERE id = ?", {aid});
  // Another tenant's attachment gives the same null as a missing one, so the answer does not tell
  // them apart.
  if (row.is_null() || (tenant_id && *tenant_id != row["tenant_id"])) return nullptr;
  return row;
}

std::optional<std::string> Store::delete_attachment(const std::string& case_id,
                                                    const std::string& aid,
                                                    const Scope& tenant_id) {
  // The lookup matches both ids, so an attachment of another case counts as not found; a missing
  // one returns nullopt, while another tenant's throws.
  Json row = _one("SELECT * FROM attachments WHERE id = ? AND case_id = ?", {aid, case_id});
  if (row.is_null()) return std::nullopt;
  if (tenant_id && *tenant_id != row["tenant_id"]) {
    throw ValidationError("无权操作其他机构的附件");
  }
  WriteTransaction tx(*conn_);
  conn_->execute("DELETE FROM attachments WHERE id = ?", {aid});
  tx.commit();
  // The stored path, read before the delete, is returned; the file itself is not touched here.
  return row["stored_path"].get<std::string>();
}

std::shared_ptr<const ByteSource> Store::payment_listing(const Scope& tenant_id) const {
  // The columns in the order of payment_list_columns().
  std::string sql =
      "SELECT p.id AS pid, p.case_id AS cid, p.date, p.amount, p.method, p.note, c.case_no, "
      "c.insured, c.defendant FROM payments p JOIN cases c ON c.id = p.case_id";
  SqlParams params;
  if (tenant_id) {
    sql += " WHERE p.tenant_id = ?";
    params.push_back(*tenant_id);
  }
  // Built once per process: one prefix per column of payment_list_columns, the first opening the
  // object with "{" and the rest with ",", each followed by the quoted key and a colon; keys a and
  // b give {"a": and ,"b":.
  static const std::vector<std::string> prefixes = [] {
    std::vector<std::string> out;
    for (const auto& [key, column] : payment_list_columns()) {
      std::string prefix(out.empty() ? "{" : ",");
      json_append_string(prefix, key);
      out.push_back(prefix + ':');
    }
    return out;
  }();
  // Rows are written straight into JSON text, one object per row, with no Json tree; value i
  // follows prefix i, so the SELECT's column order must match payment_list_columns().
  auto text = std::make_shared<TextBlocks>();
  ReadSession session(*this);
  // Newest date first; descending rowid breaks ties, so on the same day the payment inserted later
  // comes first.
  RowCursor row(session.conn(), sql + " ORDER BY p.date DESC, p.rowid DESC", params);
  bool first = true;
  while (row.next()) {
    std::string& out = text->tail();
    out += first ? '[' : ',';
    first = false;
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
      out += prefixes[i];
      row.append_json(static_cast<int>(i), out);
    }
    out += '}';
  }
  // With no rows the array was never opened and "[]" is written; otherwise only the closing
  // bracket.
  text->tail() += first ? "[]" : "]";
  return text;
}

Json Store::list_payments(const Scope& tenant_id) const {
  // Parses the same text back into Json; all_payments gives exactly this result.
  return Json::parse(payment_listing(tenant_id)->text());
}

Json Store::all_payments(const Scope& tenant_id) const { return list_payments(tenant_id); }

}  // namespace qelvan
