// The limitation-period rule for a subrogation claim: the period runs three years from the day
// the insurer paid the claim, and starts again from an interruption (a demand for performance,
// the debtor's acknowledgement or part payment, a suit or arbitration, or an event of the same
// effect). Pure functions: no database, no clock (today is an argument).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/rules/alerts.hpp"

namespace qelvan::limitation {

//! Length of the general limitation period, in years.
inline constexpr int PERIOD_YEARS = 3;

//! The kinds of interruption, in the order the page offers them.
extern const std::vector<std::string> EVENT_KINDS;

//! The end of a period starting on `start`: the same month and day `PERIOD_YEARS` later; a
//! start on 29 February ends on 28 February when the end year has no leap day.
Date period_end(const Date& start);

//! What logging an interruption on `event_date` would do to a case.
struct Proposal {
  std::string event_date;  //!< the event date, normalised to YYYY-MM-DD
  std::string deadline;    //!< the proposed limitation date, YYYY-MM-DD
};

//! Checks an interruption and proposes the new deadline. Refused with a message (ValidationError):
//! a missing or unreadable date, a date after `today`, a date before the payment date
//! `pay_date` (when the case has one), or a date before the newest logged interruption
//! `newest_event_date` (when there is one).
Proposal propose(std::string_view event_date, std::string_view pay_date, const Date& today,
                 std::string_view newest_event_date = "");

//! The suggestion for a case form whose limit date is empty: the payment date + the period,
//! with its reason; nothing when the payment date does not read as a date.
struct Suggestion {
  std::string deadline;
  std::string reason;
};
std::optional<Suggestion> suggest_from_payment(std::string_view pay_date);

}  // namespace qelvan::limitation
