// Deadlines seen from outside the case page: the calendar feed of the caller's scope and the
// hearing conflicts.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

//! The feed's file name.
inline constexpr const char* CALENDAR_FILE_NAME = "qelvan-calendar.ics";

//! GET /api/calendar.ics — an iCalendar download of hearings, next actions and limitation dates.
void calendar_ics(Call& call);
//! GET /api/hearing-conflicts[?caseId=] → {conflicts}
void list_hearing_conflicts(Call& call);

}  // namespace qelvan::api
