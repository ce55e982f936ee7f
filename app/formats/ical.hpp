// Writing iCalendar (RFC 5545) text: escaping, line folding and whole-day events with alarms.
// Pure functions; the caller decides what the events are.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace qelvan::ical {

//! A calendar day (the same type the deadline rules use).
using Date = std::chrono::year_month_day;

//! One whole-day event.
struct Event {
  std::string uid;  //!< stable across exports, so a re-import updates instead of duplicating
  Date date;
  std::string summary;
  std::string description;
  //! One display alarm per entry, this many days before the day starts.
  std::vector<int> alarm_days_before;
};

//! TEXT value escaping: backslash, semicolon and comma escaped, line breaks as "\n".
std::string escape_text(std::string_view text);

//! One content line folded to at most 75 octets per physical line (CRLF + space between
//! parts), never inside a UTF-8 character; ends with CRLF.
std::string fold_line(std::string_view line);

//! The whole VCALENDAR with `events`; `stamp_utc` is the DTSTAMP (YYYYMMDDTHHMMSSZ).
std::string calendar(const std::vector<Event>& events, std::string_view stamp_utc);

//! The same text in three parts, for a calendar written event by event:
//! `calendar_begin`, then `append_event` for each event, then `calendar_end`.
void calendar_begin(std::string& out);
void append_event(std::string& out, const Event& event, std::string_view stamp_utc);
void calendar_end(std::string& out);

}  // namespace qelvan::ical
