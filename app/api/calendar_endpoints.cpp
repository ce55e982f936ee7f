/*
 * Serves the calendar feed as an iCalendar download and the list of hearing conflicts, both over
 * the caller's scope. The feed passes each case through calendar_feed into one body string, with a
 * single UTC stamp shared by every event. The conflict list feeds matching cases into a
 * HearingConflictFinder and takes its conflicts, either for one case or for every hearing from
 * today.
 */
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
  // Compact UTC form, 16 characters plus the terminator, which fits the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

//! The scope's cases in urgency order, without their entries: the deadline rules read only
//! the cases' own fields.
CaseQuery own_fields_of_scope(const Json& user) {
  CaseQuery query;
  query.tenant = scope(user);
  query.entries = false;
  return query;
}

void calendar_ics(Call& call) {
  const Json& user = need_user(call);
  // Taken once, so every event carries the same stamp.
  const std::string stamp = utc_stamp();
  std::string body;
  ical::calendar_begin(body);
  std::vector<ical::Event> events;
  call.app.store->for_each_case(own_fields_of_scope(user), [&](const Json& c) {
    // The vector is reused across cases; clearing it keeps the previous case's events from being
    // appended again.
    events.clear();
    calendar_feed::add_events(c, events);
    for (const ical::Event& event : events) ical::append_event(body, event, stamp);
  });
  ical::calendar_end(body);
  call.res.set_header("Content-Disposition", attachment_disposition(CALENDAR_FILE_NAME));
  call.res.set_content(std::move(body), "text/calendar; charset=utf-8");
  // As large as the ledger's dates.
  release_memory_after_reply();
}

void list_hearing_conflicts(Call& call) {
  const Json& user = need_user(call);
  const std::string case_id = call.query("caseId");
  const Date today = local_today();
  HearingConflictFinder finder(today);
  // An empty caseId lists the conflicts of every hearing from today.
  if (!case_id.empty()) {
    // One case's conflicts (the check after a save) need only the cases of its hearing day.
    if (auto day = call.app.store->hearing_day_of(case_id, scope(user))) {
      call.app.store->for_each_case_heard_on(*day, scope(user),
                                             [&finder](const Json& c) { finder.add(c); });
    }
    call.reply({{"conflicts", finder.take_conflicts(case_id)}});
    return;
  }
  call.app.store->for_each_case_heard_from(today, scope(user),
                                           [&finder](const Json& c) { finder.add(c); });
  call.reply({{"conflicts", finder.take_conflicts()}});
}

}  // namespace qelvan::api
