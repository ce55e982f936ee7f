// The one source of "now" and "today" for the whole application; tests can fix it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qelvan::clock {

using TimePoint = std::chrono::system_clock::time_point;

//! The current instant: the fixed instant when one is set, else the wall clock.
TimePoint now();
//! Seconds since the Unix epoch, with fraction.
double epoch_seconds();
//! Local date of `now()` as YYYY-MM-DD.
std::string today_iso();
//! Local time of `now()` to the second as YYYY-MM-DDTHH:MM:SS.
std::string now_iso();
//! Local date-time of `t` formatted with strftime `format`.
std::string format_local(TimePoint t, const char* format);

//! Fixes the clock at `t` (tests); `std::nullopt` returns to the wall clock.
void set_fixed(std::optional<TimePoint> t);
//! Fixes the clock at local `YYYY-MM-DD HH:MM:SS` (tests).
void set_fixed_local(const std::string& local_date_time);

}  // namespace qelvan::clock
