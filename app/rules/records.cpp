/*
 * Holds the vocabularies, the role table and the record-key-to-column tables, and turns database
 * rows into the camelCase shapes sent to the page. Each shape function runs pick over one table,
 * so a key's name and position come from the table alone. A column the row lacks becomes null. The
 * case-record table is built once from CASE_FIELDS plus the id, tenant and timestamp columns.
 * _pub_user accepts a snake_case or camelCase display name and fills defaults, and string_member
 * and number_text give text views of JSON members.
 */
#include "app/rules/records.hpp"

#include <algorithm>

#include "app/platform/clock.hpp"
#include "app/formats/json_writer.hpp"
#include "app/platform/security.hpp"

namespace qelvan {

const std::vector<std::string> STATUSES = {"待立案", "已立案", "审理中", "已判决",
                                           "执行中", "已结案", "已终止"};
const std::vector<std::string> TYPES = {"车险",       "企财险", "货运险", "责任险",
                                        "信用保证险", "意健险", "其他"};
const std::vector<std::string> PAY_METHODS = {"执行到位",     "调解回款",     "和解回款",
                                              "强制执行划扣", "对方主动赔付", "其他"};
const std::vector<std::string> EXPENSE_TYPES = {"诉讼费", "律师费", "保全费", "鉴定费",
                                                "执行费", "差旅费", "其他"};
const std::vector<std::string> FOLLOW_WAYS = {"电话", "上门", "函件", "微信", "会议", "其他"};

const TextPairs ROLES = {{"super_admin", "平台管理员"},
                         {"tenant_admin", "机构管理员"},
                         {"manager", "主管"},
                         {"handler", "经办人"}};

const TextPairs CASE_FIELDS = {
    {"caseNo", "case_no"},
    {"claimNo", "claim_no"},
    {"insured", "insured"},
    {"insuredPhone", "insured_phone"},
    {"type", "type"},
    {"accidentDate", "accident_date"},
    {"payDate", "pay_date"},
    {"paidAmount", "paid_amount"},
    {"recoverTarget", "recover_target"},
    {"limitDate", "limit_date"},
    {"defendant", "defendant"},
    {"defendantPhone", "defendant_phone"},
    {"court", "court"},
    {"courtCaseNo", "court_case_no"},
    {"filingDate", "filing_date"},
    {"hearingDate", "hearing_date"},
    {"execCaseNo", "exec_case_no"},
    {"status", "status"},
    {"lawyer", "lawyer"},
    {"owner", "owner"},
    {"nextAction", "next_action"},
    {"nextDate", "next_date"},
    {"assetClue", "asset_clue"},
    {"memo", "memo"},
};

const TextPairs& case_record_columns() {
  // Built on first call; C++ makes function-local static initialisation thread-safe. The order of
  // these inserts is the key order of every case record, so moving a line here reorders every
  // answer and every list written from this table.
  static const TextPairs columns = [] {
    TextPairs out = {{"id", "id"}, {"tenantId", "tenant_id"}};
    out.insert(out.end(), CASE_FIELDS.begin(), CASE_FIELDS.end());
    out.push_back({"createdAt", "created_at"});
    out.push_back({"updatedAt", "updated_at"});
    out.push_back({"createdBy", "created_by"});
    return out;
  }();
  return columns;
}

const TextPairs& payment_entry_columns() {
  static const TextPairs columns = {
      {"id", "id"}, {"date", "date"}, {"amount", "amount"}, {"method", "method"}, {"note", "note"}};
  return columns;
}

const TextPairs& follow_up_entry_columns() {
  static const TextPairs columns = {{"id", "id"},           {"date", "date"},
                                    {"way", "way"},         {"content", "content"},
                                    {"nextPlan", "next_plan"}, {"operator", "operator"}};
  return columns;
}

const TextPairs& expense_entry_columns() {
  static const TextPairs columns = {
      {"id", "id"}, {"date", "date"}, {"type", "type"}, {"amount", "amount"}, {"note", "note"}};
  return columns;
}

const TextPairs& attachment_entry_columns() {
  static const TextPairs columns = {{"id", "id"},         {"filename", "filename"},
                                    {"size", "size"},     {"mime", "mime"},
                                    {"uploadedAt", "uploaded_at"}, {"uploadedBy", "uploaded_by"}};
  return columns;
}

const TextPairs& payment_list_columns() {
  static const TextPairs columns = {{"pid", "pid"},         {"cid", "cid"},
                                    {"date", "date"},       {"amount", "amount"},
                                    {"method", "method"},   {"note", "note"},
                                    {"caseNo", "case_no"},  {"insured", "insured"},
                                    {"defendant", "defendant"}};
  return columns;
}

namespace {

// A column absent from the row yields null instead of throwing, so a row from a narrower SELECT
// still produces every key of the shape.
Json column_or_null(const Json& row, const std::string& column) {
  auto it = row.find(column);
  return it == row.end() ? Json(nullptr) : *it;
}

// Keys go into an ordered_json in table order, so the output keeps that order. For example,
// payment_entry_columns always gives id, date, amount, method, note in that order, whatever order
// the row has.
Json pick(const Json& row, const TextPairs& key_to_column) {
  Json out = Json::object();
  for (const auto& [key, column] : key_to_column) out[key] = column_or_null(row, column);
  return out;
}

// False for a missing member, a non-text value such as null or a number, or empty text, so
// _pub_user falls through to its next source.
bool non_empty_text(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

}  // namespace

bool is_member(const std::vector<std::string>& vocabulary, std::string_view value) {
  return std::find(vocabulary.begin(), vocabulary.end(), value) != vocabulary.end();
}

bool is_role(std::string_view role) {
  // Only the keys are compared, so a label such as 主管 is not accepted as a role.
  return std::any_of(ROLES.begin(), ROLES.end(), [&](const auto& r) { return r.first == role; });
}

std::string unknown_role_message(std::string_view role) {
  return "非法角色「" + std::string(role) + "」";
}

Json roles_json() {
  Json out = Json::object();
  for (const auto& [key, label] : ROLES) out[key] = label;
  return out;
}

Json vocabulary_json(const std::vector<std::string>& vocabulary) { return Json(vocabulary); }

std::string uid(std::string_view prefix) {
  // The first 12 hex digits of a version-4 UUID are all random: 6 fresh random bytes.
  return std::string(prefix) + security::random_hex(6);
}

std::string now_iso() { return clock::now_iso(); }

std::string number_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return json_text(value);
}

Json _case_to_dict(const Json& row) { return pick(row, case_record_columns()); }

Json payment_entry(const Json& row) { return pick(row, payment_entry_columns()); }

Json follow_up_entry(const Json& row) { return pick(row, follow_up_entry_columns()); }

Json expense_entry(const Json& row) { return pick(row, expense_entry_columns()); }

Json attachment_entry(const Json& row) { return pick(row, attachment_entry_columns()); }

Json payment_list_row(const Json& row) { return pick(row, payment_list_columns()); }

Json _pub_user(const Json& user) {
  Json out = Json::object();
  out["id"] = user.value("id", Json(""));
  out["username"] = user.value("username", Json(""));
  // The column name display_name wins over displayName, so both a database row and an already
  // public user can be passed. When neither holds non-empty text, the name is empty.
  if (non_empty_text(user, "display_name")) {
    out["displayName"] = user["display_name"];
  } else if (non_empty_text(user, "displayName")) {
    out["displayName"] = user["displayName"];
  } else {
    out["displayName"] = "";
  }
  out["role"] = user.value("role", Json(""));
  // A missing, null or empty tenant_id is sent as empty text, never as null.
  out["tenantId"] = non_empty_text(user, "tenant_id") ? user["tenant_id"] : Json("");
  // Unlike tenant_id, status and last_login_at are copied whenever present, even when null. Only a
  // missing status defaults to "active".
  out["status"] = user.contains("status") ? user["status"] : Json("active");
  out["lastLoginAt"] = user.contains("last_login_at") ? user["last_login_at"] : Json("");
  return out;
}

std::string string_member(const Json& record, const char* key) {
  // Guards non-object records, such as the null user the failed-sign-in path passes to
  // Store::audit. That call then gets empty tenant, id and username.
  if (!record.is_object()) return "";
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace qelvan
