#include "app/api/board_endpoints.hpp"

#include "app/api/page_endpoints.hpp"
#include "app/rules/board.hpp"

namespace qelvan::api {

// Each answer is computed from one read of the scope's cases, so a request sees one consistent
// set of cases. The figures are computed over the compact form of the cases
// (Store::cases_for_figures) and written as bytes; the dashboard's recent cases are written as
// full records.

namespace {

std::vector<BodyMember> body_members(std::vector<FigureMember> figures) {
  std::vector<BodyMember> members;
  for (FigureMember& member : figures) members.emplace_back(std::move(member.key), std::move(member.json));
  return members;
}

}  // namespace

void dashboard(Call& call) {
  const Json& user = need_user(call);
  Store::DashboardCases cases = call.app.store->dashboard_cases(scope(user), RECENT_CASES_SHOWN);
  std::vector<BodyMember> members = body_members(dashboard_figures(cases.figures, local_today()));
  members.emplace_back("recentCases", cases.recent);
  members.emplace_back("meta", meta_record());
  call.reply_bytes(ok_body(members));
}

void board(Call& call) {
  const Json& user = need_user(call);
  FigureCases cases = call.app.store->cases_for_figures(scope(user));
  call.reply_bytes(ok_body(body_members(board_figures(cases, local_today()))));
}

}  // namespace qelvan::api
