#include "app/api/board_endpoints.hpp"

#include "app/api/page_endpoints.hpp"
#include "app/board.hpp"

namespace qelvan::api {

// Each figure is computed from one read of the scope's cases, so a request sees one
// consistent set of cases and pays for hydrating them once.

void dashboard(Call& call) {
  const Json& user = need_user(call);
  Json cases = call.app.store->list_cases(scope(user));
  call.reply(dashboard_payload(cases, meta_record()));
}

void board(Call& call) {
  const Json& user = need_user(call);
  Json cases = call.app.store->list_cases(scope(user));
  call.reply(board_payload(cases));
}

}  // namespace qelvan::api
