#include "app/api/calendar_endpoints.hpp"

#include <httplib.h>

#include <ctime>

#include "app/api/attachment_store.hpp"
#include "app/api/http/connection_server.hpp"
#include "app/rules/calendar_feed.hpp"
#include "app/platform/clock.hpp"
#include "app/rules/hearing_conflicts.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace qelvan::api {
namespace {

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

void calendar_ics(Call& call) {
  const Json& user = need_user(call);
  Json cases = call.app.store->cases_for_stats(scope(user));
  std::string body = ical::calendar(calendar_feed::events_of(cases), utc_stamp());
  call.res.set_header("Content-Disposition", attachment_disposition(CALENDAR_FILE_NAME));
  call.res.set_content(std::move(body), "text/calendar; charset=utf-8");
  // Every case of the scope was read as JSON records for it.
  release_memory_after_reply();
}

void list_hearing_conflicts(Call& call) {
  const Json& user = need_user(call);
  const std::string case_id = call.query("caseId");
  // One case's conflicts (the check after a save) need only the cases of its hearing day.
  Json cases = case_id.empty() ? call.app.store->cases_for_stats(scope(user))
                               : call.app.store->cases_on_hearing_day_of(case_id, scope(user));
  call.reply({{"conflicts", hearing_conflicts(cases, local_today(), case_id)}});
  if (case_id.empty()) release_memory_after_reply();
}

}  // namespace qelvan::api
