// The fixed "today" of the alert and board tests, and dates counted from it.
#pragma once

#include <chrono>
#include <string>

#include "app/rules/alerts.hpp"
#include "app/platform/clock.hpp"

namespace qelvan::testing {

inline const Date kToday{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{15}};

//! The date `days` after (before, when negative) the fixed today, as YYYY-MM-DD.
inline std::string offset(int days) {
  return format_date(Date{std::chrono::sys_days{kToday} + std::chrono::days{days}});
}

}  // namespace qelvan::testing
