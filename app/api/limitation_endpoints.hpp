// The limitation-period log of a case (时效管理): list, preview, add, and undo the newest event;
// and the suggestion the case form shows for an empty limit date.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

//! GET /api/cases/{case_id}/limitation-events → {events, limitDate, payDate}
void list_limitation_events(Call& call);
//! POST /api/cases/{case_id}/limitation-events/preview {date} → {proposal}
void preview_limitation_event(Call& call);
//! POST /api/cases/{case_id}/limitation-events {date, kind, evidence, linkType, linkId, apply}
void add_limitation_event(Call& call);
//! DELETE /api/cases/{case_id}/limitation-events/newest
void del_newest_limitation_event(Call& call);
//! GET /api/limitation-suggestion?payDate= → {suggestion: {deadline, reason} or null}
void limitation_suggestion(Call& call);

}  // namespace qelvan::api
