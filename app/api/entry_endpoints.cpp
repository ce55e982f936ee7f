/*
 * Handlers for the entries under a case. Each takes the case id from the path and the caller's
 * scope from need_user. Store validation errors become 400 on adds and 403 on deletes. Payment
 * adds and deletes, follow-up adds and expense adds are audited, each with a short detail;
 * follow-up and expense deletes are not. add_payment re-reads the case after its write so the
 * reply carries the case totals.
 */
#include "app/api/entry_endpoints.hpp"

#include "app/rules/records.hpp"

namespace qelvan::api {
namespace {

std::string text_or_number(const Json& record, const char* key) {
  // at() throws when the key is missing, and that failure is outside the envelope.
  const Json& value = record.at(key);
  // A numeric value uses number_text, so 3 and "3" give the same detail.
  return value.is_string() ? value.get<std::string>() : number_text(value);
}

}  // namespace

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so pos stops only where a character starts.
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) continue;
    // The cut is made where character count+1 starts. Example: "案件ab" with count 2 has starts at
    // 0, 3, 6 and 7, so the result is bytes 0..6, "案件". count 0 gives "".
    if (seen++ == count) return std::string(text.substr(0, pos));
  }
  // Text with count characters or fewer is returned whole.
  return std::string(text);
}

void add_payment(Call& call) {
  const Json& user = need_user(call);
  std::string case_id = call.param(0);
  Scope tenant = scope(user);
  Json payment = with_status(400, [&] {
    return call.app.store->add_payment(case_id, call.body, tenant, username_of(user));
  });
  // Read after the add so paidSum and rate include the new payment.
  Json record = call.app.store->get_case(case_id, tenant);
  call.app.store->audit(user, "payment.add", "case", case_id,
                        number_text(payment["amount"]) + " " + text_or_number(payment, "method"));
  // A null case read gives 0 for both totals instead of failing the reply.
  Json paid_sum = record.is_null() ? Json(0) : record["paidSum"];
  Json rate = record.is_null() ? Json(0) : record["rate"];
  call.reply({{"payment", std::move(payment)}, {"paidSum", paid_sum}, {"rate", rate}});
}

void del_payment(Call& call) {
  const Json& user = need_user(call);
  std::string case_id = call.param(0);
  std::string pay_id = call.param(1);
  with_status(403, [&] { call.app.store->delete_payment(case_id, pay_id, scope(user)); });
  call.app.store->audit(user, "payment.delete", "case", case_id, pay_id);
  call.reply();
}

void add_follow(Call& call) {
  const Json& user = need_user(call);
  std::string case_id = call.param(0);
  Json follow_up = with_status(400, [&] {
    return call.app.store->add_follow_up(case_id, call.body, scope(user), username_of(user));
  });
  call.app.store->audit(user, "follow_up.add", "case", case_id,
                        first_chars(text_or_number(follow_up, "content"), FOLLOW_UP_DETAIL_CHARS));
  call.reply({{"followUp", std::move(follow_up)}});
}

void del_follow(Call& call) {
  const Json& user = need_user(call);
  with_status(403,
              [&] { call.app.store->delete_follow_up(call.param(0), call.param(1), scope(user)); });
  // Follow-up and expense deletes write no audit line.
  call.reply();
}

void add_expense(Call& call) {
  const Json& user = need_user(call);
  std::string case_id = call.param(0);
  Json expense = with_status(400, [&] {
    return call.app.store->add_expense(case_id, call.body, scope(user), username_of(user));
  });
  call.app.store->audit(user, "expense.add", "case", case_id,
                        text_or_number(expense, "type") + " " + number_text(expense["amount"]));
  call.reply({{"expense", std::move(expense)}});
}

void del_expense(Call& call) {
  const Json& user = need_user(call);
  with_status(403,
              [&] { call.app.store->delete_expense(call.param(0), call.param(1), scope(user)); });
  call.reply();
}

}  // namespace qelvan::api
