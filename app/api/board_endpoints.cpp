#include "app/api/board_endpoints.hpp"

#include "app/api/page_endpoints.hpp"
#include "app/board.hpp"

namespace qelvan::api {

// Each answer is computed from one read of the scope's cases, so a request sees one consistent
// set of cases. The figures are computed over small records holding only what they read
// (Store::cases_for_figures); the dashboard's recent cases are written as full records.

void dashboard(Call& call) {
  const Json& user = need_user(call);
  Store::DashboardCases cases = call.app.store->dashboard_cases(scope(user), RECENT_CASES_SHOWN);
  Json payload = dashboard_payload(cases.figures, meta_record());
  std::vector<BodyMember> members;
  for (auto& [key, value] : payload.items()) {
    if (key == "recentCases") {
      members.emplace_back(key, cases.recent);
    } else {
      members.emplace_back(key, std::move(value));
    }
  }
  call.reply_bytes(ok_body(members));
}

void board(Call& call) {
  const Json& user = need_user(call);
  call.reply(board_payload(call.app.store->cases_for_figures(scope(user))));
}

}  // namespace qelvan::api
