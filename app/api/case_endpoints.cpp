/*
 * Handlers of the case ledger. Each one admits the caller with need_user and passes the caller's
 * scope to the store. A store validation error becomes a refusal through with_status, with 400 for
 * writes and 404 for delete. Changes are audited only after the store call succeeds, because a
 * refusal throws before the audit line. The case and payment listings are sent with reply_bytes,
 * written while they are sent.
 */
#include "app/api/case_endpoints.hpp"

#include <algorithm>
#include <vector>

#include "app/api/page_endpoints.hpp"
#include "app/formats/text.hpp"
#include "app/rules/date_problems.hpp"

namespace qelvan::api {
namespace {

//! The tenant a new case goes to: the caller's own, or for the platform administrator the
//! body's tenantId as text, trimmed.
std::string tenant_for_new_case(const Json& user, const Json& body) {
  // A set scope always wins; only an unset scope falls through to the body's tenantId.
  Scope own = scope(user);
  if (own) return *own;
  auto found = body.find("tenantId");
  // An absent or null tenantId gives "", which create_case refuses with MSG_CHOOSE_TENANT.
  if (found == body.end() || found->is_null()) return "";
  if (found->is_string()) return trim(found->get<std::string>());
  // A non-text tenantId uses its JSON text, so 7 becomes "7".
  return trim(json_text(*found));
}

}  // namespace

std::string sorted_keys(const Json& body) {
  std::vector<std::string> keys;
  // Only top-level keys, never their values: {"status": 1, "amount": 2} gives "amount,status".
  for (const auto& item : body.items()) keys.push_back(item.key());
  // Byte order of UTF-8 text is code-point order.
  std::sort(keys.begin(), keys.end());
  std::string joined;
  for (const std::string& key : keys) {
    if (!joined.empty()) joined += ",";
    joined += key;
  }
  return joined;
}

void list_cases(Call& call) {
  const Json& user = need_user(call);
  CaseQuery query;
  query.tenant = scope(user);
  query.q = call.query("q");
  query.status = call.query("status");
  query.type = call.query("type");
  query.sort = call.query("sort", "urgent");
  // The first cases only (the page's first screen, asked for beside the whole list); none or
  // a number below 1 means the whole list.
  if (long long limit = call.query_int("limit", 0); limit > 0) {
    // Example: limit=20 keeps the first 20 cases of the chosen sort; limit=-3 or limit=0 keeps all
    // of them.
    query.limit = static_cast<std::size_t>(limit);
  }
  call.reply_bytes(
      ok_body({{"cases", call.app.store->case_listing(query)}, {"meta", meta_record()}}));
}

void list_date_problems(Call& call) {
  const Json& user = need_user(call);
  Json items = Json::array();
  call.app.store->for_each_case_with_date_text(
      scope(user), [&items](const Json& c) { add_date_problems(c, items); });
  call.reply({{"items", std::move(items)}});
}

void create_case(Call& call) {
  const Json& user = need_user(call);
  std::string tenant = tenant_for_new_case(user, call.body);
  if (tenant.empty()) refuse(MSG_CHOOSE_TENANT);
  Json record = with_status(
      400, [&] { return call.app.store->create_case(call.body, tenant, username_of(user)); });
  call.app.store->audit(user, "case.create", "case", record["id"].get<std::string>(),
                        record["caseNo"].get<std::string>(), record["tenantId"].get<std::string>());
  call.reply({{"case", std::move(record)}});
}

void get_case(Call& call) {
  const Json& user = need_user(call);
  // A null record from the store becomes the 404 below.
  Json record = call.app.store->get_case(call.param(0), scope(user));
  if (record.is_null()) refuse(MSG_CASE_NOT_FOUND, 404);
  call.reply({{"case", std::move(record)}});
}

void update_case(Call& call) {
  const Json& user = need_user(call);
  std::string case_id = call.param(0);
  Json record = with_status(
      400, [&] { return call.app.store->update_case(case_id, call.body, scope(user)); });
  // The audit detail names the fields sent, not their values.
  call.app.store->audit(user, "case.update", "case", case_id, sorted_keys(call.body));
  call.reply({{"case", std::move(record)}});
}

void delete_case(Call& call) {
  const Json& user = need_user(call);
  std::string case_id = call.param(0);
  // A failed delete is refused as not found.
  with_status(404, [&] { call.app.store->delete_case(case_id, scope(user)); });
  call.app.store->audit(user, "case.delete", "case", case_id);
  call.reply();
}

void list_payments(Call& call) {
  const Json& user = need_user(call);
  call.reply_bytes(ok_body({{"payments", call.app.store->payment_listing(scope(user))}}));
}

}  // namespace qelvan::api
