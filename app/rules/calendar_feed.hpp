// Which dates of the case ledger go into the calendar feed: hearings, next-action due dates and
// limitation deadlines of the open cases, each with a UID made of its kind and the case id, so
// that importing the feed again updates the same entries.
#pragma once

#include <vector>

#include "app/formats/ical.hpp"
#include "app/rules/records.hpp"

namespace qelvan::calendar_feed {

//! The events of the open cases among `cases` (hydrated case records), in case order and, per
//! case, hearing, next action, limitation. Dates that do not read as dates are left out.
std::vector<ical::Event> events_of(const Json& cases);

//! The events of one case record, as `events_of` gives them, appended to `out`.
void add_events(const Json& c, std::vector<ical::Event>& out);

}  // namespace qelvan::calendar_feed
