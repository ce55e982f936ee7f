// The limitation-period log of a case (时效管理): interruptions of the period, each with the
// deadline before and after it, kept in their own table beside the case's other entries. The
// case record, the backup and the ledger do not carry them; the case's `limit_date` is still the
// one deadline everything else reads, and an event moves it only when the user confirms.
#pragma once

#include <string>

#include "app/errors.hpp"
#include "app/store/store.hpp"

namespace qelvan::limitation {

//! The case is missing or belongs to another institution. Both read "案件不存在", so that ids of
//! other institutions' cases cannot be told from unknown ones.
class CaseNotFound : public ValidationError {
 public:
  CaseNotFound() : ValidationError("案件不存在") {}
};

//! What a new event would do, without storing anything: {date, deadlineBefore, deadlineAfter}.
//! Refuses a foreign or missing case (CaseNotFound) and every date the rule refuses
//! (ValidationError).
Json preview_event(Store& store, const std::string& case_id, const Json& data,
                   const Scope& tenant_id);

//! Logs an event {date, kind, evidence, linkType, linkId, apply}; with `apply` true the case's
//! limit date becomes the proposed deadline in the same transaction. Returns the stored event.
Json add_event(Store& store, const std::string& case_id, const Json& data, const Scope& tenant_id,
               const std::string& created_by);

//! Deletes the case's newest event; when it had moved the case's limit date, the date it
//! replaced comes back. Returns the deleted event; "暂无时效事由可撤销" when there is none.
Json delete_newest_event(Store& store, const std::string& case_id, const Scope& tenant_id);

//! The case's events, oldest first.
Json list_events(const Store& store, const std::string& case_id, const Scope& tenant_id);

//! The event shape sent to the page, from a `limitation_events` row.
Json event_entry(const Json& row);

}  // namespace qelvan::limitation
