/*
 * HTTP handlers for a case's limitation-period event log and for the payment-date suggestion. Each
 * handler requires a signed-in user and takes its scope from that user; the limitation module does
 * the work against the store, and the handler adds the audit record and the case's current dates.
 * Changes and previews go through on_visible_case, so an out-of-scope case answers 404 and other
 * refusals 400, while listing maps the module's ValidationError to 404.
 */
#include "app/api/limitation_endpoints.hpp"

#include "app/api/case_endpoints.hpp"
#include "app/rules/limitation_rule.hpp"
#include "app/store/limitation_events.hpp"

namespace qelvan::api {
namespace {

// A non-string or empty date shows as "（空）", so the audit text never has a blank where a deadline
// goes.
std::string shown_date(const Json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : std::string();
  return text.empty() ? "（空）" : text;
}

// The case's two dates the page shows beside the log, read after the change (the caller has
// already checked the case against the scope).
Json case_dates(Call& call, const std::string& case_id) {
  // The row is read after the change, so limitDate already reflects an applied event; a NULL
  // column becomes an empty string.
  Json row = call.app.store->_one("SELECT pay_date, limit_date FROM cases WHERE id = ?", {case_id});
  if (row.is_null()) return Json{{"limitDate", ""}, {"payDate", ""}};
  auto text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  return Json{{"limitDate", text(row["limit_date"])}, {"payDate", text(row["pay_date"])}};
}

// Runs a change or preview of the case's log: a case outside the caller's scope is answered
// as reading the case is (404 "案件不存在"), whether it is unknown or another institution's;
// every other refusal is 400.
template <typename Operation>
auto on_visible_case(Operation&& operation) -> decltype(operation()) {
  // The 400 status covers every refusal from the operation; CaseNotFound is turned into a 404
  // refusal inside, so it keeps 404. The return type follows the operation's, so one wrapper
  // serves both previews and events.
  return with_status(400, [&]() -> decltype(operation()) {
    try {
      return operation();
    } catch (const limitation::CaseNotFound&) {
      refuse(MSG_CASE_NOT_FOUND, 404);
    }
  });
}

}  // namespace

void list_limitation_events(Call& call) {
  const Json& user = need_user(call);
  std::string case_id = call.param(0);
  Scope tenant = scope(user);
  Json events = with_status(404, [&] {
    try {
      return limitation::list_events(*call.app.store, case_id, tenant);
    } catch (const ValidationError&) {
      // Every ValidationError from listing, whatever its text, is answered as an unknown case.
      throw ValidationError("案件不存在");
    }
  });
  Json dates = case_dates(call, case_id);
  call.reply({{"events", std::move(events)},
              {"limitDate", dates["limitDate"]},
              {"payDate", dates["payDate"]}});
}

void preview_limitation_event(Call& call) {
  const Json& user = need_user(call);
  Json proposal = on_visible_case([&] {
    return limitation::preview_event(*call.app.store, call.param(0), call.body, scope(user));
  });
  call.reply({{"proposal", std::move(proposal)}});
}

void add_limitation_event(Call& call) {
  const Json& user = need_user(call);
  std::string case_id = call.param(0);
  Scope tenant = scope(user);
  Json event = on_visible_case([&] {
    return limitation::add_event(*call.app.store, case_id, call.body, tenant,
                                 user["username"].get<std::string>());
  });
  bool applied = event["applied"].get<bool>();
  // Example: when applied, "kind date：old → new"; otherwise "kind date：old → old（未更新案件时效，建议 new）".
  // In that branch deadlineAfter is read as a string, so it must be one.
  std::string detail = event["kind"].get<std::string>() + " " + event["date"].get<std::string>() +
                       "：" + shown_date(event["deadlineBefore"]) + " → " +
                       (applied ? shown_date(event["deadlineAfter"])
                                : shown_date(event["deadlineBefore"]) + "（未更新案件时效，建议 " +
                                      event["deadlineAfter"].get<std::string>() + "）");
  // The audit is written only after add_event returned; a refusal throws before it.
  call.app.store->audit(user, "limitation.add", "case", case_id, detail);
  Json dates = case_dates(call, case_id);
  call.reply({{"event", std::move(event)}, {"limitDate", dates["limitDate"]}});
}

void del_newest_limitation_event(Call& call) {
  const Json& user = need_user(call);
  std::string case_id = call.param(0);
  Scope tenant = scope(user);
  Json event = on_visible_case([&] {
    return limitation::delete_newest_event(*call.app.store, case_id, tenant);
  });
  std::string detail = event["kind"].get<std::string>() + " " + event["date"].get<std::string>();
  // The deadline is shown reverting from After to Before only when the removed event had been
  // applied to the case.
  if (event["applied"].get<bool>()) {
    detail += "：" + shown_date(event["deadlineAfter"]) + " → " +
              shown_date(event["deadlineBefore"]);
  }
  call.app.store->audit(user, "limitation.delete", "case", case_id, detail);
  Json dates = case_dates(call, case_id);
  call.reply({{"event", std::move(event)}, {"limitDate", dates["limitDate"]}});
}

void limitation_suggestion(Call& call) {
  need_user(call);
  // The payDate query text is passed as given; no suggestion answers null rather than an error.
  auto suggestion = limitation::suggest_from_payment(call.query("payDate"));
  call.reply({{"suggestion", suggestion ? Json{{"deadline", suggestion->deadline},
                                               {"reason", suggestion->reason}}
                                        : Json(nullptr)}});
}

}  // namespace qelvan::api
