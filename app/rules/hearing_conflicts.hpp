// Hearing conflicts: two or more open cases whose hearings fall on the same day for the same
// lawyer or the same handler (owner). Pure; today is an argument.
#pragma once

#include <map>
#include <tuple>

#include "app/rules/alerts.hpp"

namespace qelvan {

//! Conflicts among `cases` (hydrated case records) with a hearing on `today` or later, ordered by
//! date, then lawyer before handler, then name. Each: {date, role ("lawyer"/"owner"),
//! roleLabel ("律师"/"经办人"), person, cases: [{cid, caseNo, insured, court, courtCaseNo}]}.
//! With `case_id` non-empty only the conflicts that include that case.
Json hearing_conflicts(const Json& cases, const Date& today = local_today(),
                       const std::string& case_id = "");

//! The same, fed one case record at a time (in list order), so that no list of all the
//! records has to be held.
class HearingConflictFinder {
 public:
  explicit HearingConflictFinder(const Date& today) : today_(today) {}
  void add(const Json& c);
  //! The conflicts of the cases added, as `hearing_conflicts` gives them.
  Json take_conflicts(const std::string& case_id = "");

 private:
  Date today_;
  // (date, role order, person) → the cases, in the order added.
  std::map<std::tuple<std::string, int, std::string>, Json> groups_;
};

}  // namespace qelvan
