#include "app/api/calendar_endpoints.hpp"

#include <httplib.h>

#include <ctime>

#include "app/api/attachment_store.hpp"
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
  call.res.set_content(body, "text/calendar; charset=utf-8");
}

void list_hearing_conflicts(Call& call) {
  const Json& user = need_user(call);
  Json cases = call.app.store->cases_for_stats(scope(user));
  call.reply({{"conflicts", hearing_conflicts(cases, local_today(), call.query("caseId"))}});
}

}  // namespace qelvan::api
