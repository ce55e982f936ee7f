/*
 * Creates, updates, deletes and reads single case records in the cases table, checking each write
 * against the caller's tenant scope. Creation and update validate the whole request body before
 * anything is written, then build their SQL from CASE_FIELDS so that each column and its bound
 * value stay paired by position. Both test case numbers for uniqueness within the case's tenant
 * through one shared query. Both return the case as get_case reads it back, and get_case uses the
 * case listing with a one-id query rather than a reader of its own.
 */
#include "app/errors.hpp"
#include "app/store/input.hpp"
#include "app/store/read_session.hpp"
#include "app/store/store.hpp"
#include "app/formats/text.hpp"

namespace qelvan {
namespace {

// The `id <> ?` term leaves out the case being edited, so an update that keeps its own number does
// not collide with itself; on creation the fresh id matches no row.
const char* const DUPLICATE_NO_SQL =
    "SELECT id FROM cases WHERE tenant_id = ? AND case_no = ? AND id <> ?";

std::string duplicate_message(const std::string& case_no) {
  return "案件编号「" + case_no + "」已存在，请换一个";
}

}  // namespace

Json Store::create_case(const Json& data, const std::string& tenant_id,
                        const std::string& created_by) {
  // The checks run in a fixed order so that a body with several faults always gets the same
  // message; nothing is written before all of them passed.
  double target = input::read_amount(data, "recoverTarget", "追偿金额");
  std::string case_no = trim(input::text_or_empty(data, "caseNo"));
  if (case_no.empty()) throw ValidationError("请填写案件编号");
  std::string insured = trim(input::text_or_empty(data, "insured"));
  if (insured.empty()) throw ValidationError("请填写被保险人");
  if (target <= 0) throw ValidationError("请填写大于 0 的追偿金额");

  std::string status = input::display_text(data, "status");
  // An absent or empty status takes the first listed status, but a given status outside STATUSES
  // is rejected; an unlisted type, below, instead falls back to "其他" without an error.
  if (status.empty()) status = STATUSES.front();
  if (!is_member(STATUSES, status)) throw ValidationError("非法状态「" + status + "」");
  const Json& given_type = input::has(data, "type") ? data["type"] : Json();
  std::string type = given_type.is_string() && is_member(TYPES, given_type.get<std::string>())
                         ? given_type.get<std::string>()
                         : "其他";

  std::string id = uid("c_");
  {
    WriteTransaction tx(*conn_);
    if (!conn_->query_one(DUPLICATE_NO_SQL, {tenant_id, case_no, id}).is_null()) {
      throw ValidationError(duplicate_message(case_no));
    }
    std::string columns = "id, tenant_id";
    std::string marks = "?, ?";
    SqlParams params = {id, tenant_id};
    // Each CASE_FIELDS entry adds exactly one column, one mark and one parameter, so the three
    // stay aligned; the five checked keys bind their validated values, and every other key binds
    // text_value's result.
    for (const auto& [key, column] : CASE_FIELDS) {
      columns += ", " + column;
      marks += ", ?";
      if (key == "caseNo") {
        params.push_back(case_no);
      } else if (key == "insured") {
        params.push_back(insured);
      } else if (key == "type") {
        params.push_back(type);
      } else if (key == "status") {
        params.push_back(status);
      } else if (key == "recoverTarget") {
        params.push_back(target);
      } else if (key == "paidAmount") {
        params.push_back(input::read_amount(data, key, "已赔付金额"));
      } else {
        params.push_back(input::text_value(data, key));
      }
    }
    std::string now = now_iso();
    // These three parameters fill the three columns and marks added after the loop; created_at and
    // updated_at start equal.
    params.insert(params.end(), {now, now, created_by});
    conn_->execute("INSERT INTO cases(" + columns + ", created_at, updated_at, created_by) " +
                       "VALUES(" + marks + ", ?, ?, ?)",
                   params);
    tx.commit();
  }
  return get_case(id, tenant_id);
}

Json Store::update_case(const std::string& case_id, const Json& data, const Scope& tenant_id) {
  // The case is read without a tenant filter first, so a missing case and another tenant's case
  // get different messages.
  Json row = _one("SELECT id, tenant_id FROM cases WHERE id = ?", {case_id});
  if (row.is_null()) throw ValidationError("案件不存在，可能已被删除");
  std::string case_tenant = row["tenant_id"].get<std::string>();
  if (tenant_id && *tenant_id != case_tenant) throw ValidationError("无权操作其他机构的案件");

  std::string case_no;
  if (input::has(data, "caseNo")) {
    case_no = trim(input::text_or_empty(data, "caseNo"));
    if (case_no.empty()) throw ValidationError("请填写案件编号");
    // Uniqueness is tested within the case's own tenant, not the caller's scope, which may be
    // empty.
    if (!_one(DUPLICATE_NO_SQL, {case_tenant, case_no, case_id}).is_null()) {
      throw ValidationError(duplicate_message(case_no));
    }
  }
  if (input::has(data, "status")) {
    const Json& status = data["status"];
    if (!status.is_string() || !is_member(STATUSES, status.get<std::string>())) {
      throw ValidationError("非法状态「" + input::display_text(data, "status") + "」");
    }
  }
  if (input::has(data, "recoverTarget") &&
      input::read_amount(data, "recoverTarget", "追偿金额") <= 0) {
    throw ValidationError("追偿金额必须大于 0");
  }

  // Each present key appends "<column> = ?, ", and the statement closes the list with "updated_at
  // = ?"; a body with only status gives "SET <status column> = ?, updated_at = ? WHERE id = ?".
  std::string assignments;
  SqlParams params;
  for (const auto& [key, column] : CASE_FIELDS) {
    if (!input::has(data, key)) continue;
    assignments += column + " = ?, ";
    if (key == "paidAmount") {
      params.push_back(input::read_amount(data, key, "已赔付金额"));
    } else if (key == "recoverTarget") {
      params.push_back(input::read_amount(data, key, "追偿金额"));
    } else if (key == "caseNo") {
      // Stored trimmed, as on creation: the uniqueness test above compares the trimmed number,
      // so an untrimmed one would let two cases of a tenant share a number.
      params.push_back(case_no);
    } else {
      params.push_back(input::text_or_empty(data, key));
    }
  }
  // A body with none of the CASE_FIELDS keys writes nothing and leaves updated_at unchanged; the
  // case is still returned.
  if (!params.empty()) {
    params.push_back(now_iso());
    params.push_back(case_id);
    WriteTransaction tx(*conn_);
    conn_->execute("UPDATE cases SET " + assignments + "updated_at = ? WHERE id = ?", params);
    tx.commit();
  }
  return get_case(case_id, case_tenant);
}

void Store::delete_case(const std::string& case_id, const Scope& tenant_id) {
  Json row = _one("SELECT tenant_id FROM cases WHERE id = ?", {case_id});
  // A case that no longer exists returns quietly, so repeating a delete raises nothing; another
  // tenant's case gets the same "case does not exist" message.
  if (row.is_null()) return;
  if (tenant_id && *tenant_id != row["tenant_id"]) throw ValidationError("案件不存在");
  WriteTransaction tx(*conn_);
  conn_->execute("DELETE FROM cases WHERE id = ?", {case_id});
  tx.commit();
}

Json Store::get_case(const std::string& case_id, const Scope& tenant_id) const {
  CaseQuery query;
  query.tenant = tenant_id;
  query.ids = {case_id};
  // An unknown id, or a case outside the scope, lists nothing, so the parsed array is empty and
  // the result is null.
  Json found = Json::parse(case_listing(query)->text());
  return found.empty() ? Json(nullptr) : std::move(found[0]);
}

}  // namespace qelvan
