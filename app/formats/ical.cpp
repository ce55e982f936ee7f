/*
 * Builds iCalendar text from events. Every free-text value goes through `escape_text` before its
 * content line goes through `fold_line`, so the 75-octet limit is counted on the escaped text.
 * `calendar` only runs the three-part form into one string: begin, one `append_event` per event,
 * then end.
 */
#include "app/formats/ical.hpp"

#include <cstdio>

namespace qelvan::ical {
namespace {

constexpr std::size_t MAX_OCTETS = 75;

// YYYYMMDD, the form of a DATE value.
std::string basic_date(const Date& date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

}  // namespace

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' || c == ';' || c == ',') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      // A CRLF pair becomes a single "\n", not two, and a lone CR also becomes one.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      // other control characters are not allowed in TEXT
    } else {
      out += c;
    }
  }
  return out;
}

std::string fold_line(std::string_view line) {
  std::string out;
  std::size_t limit = MAX_OCTETS;  // the continuation's leading space counts towards its 75
  while (line.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    // Later parts allow 74 octets because the leading space brings each physical line to 75.
    limit = MAX_OCTETS - 1;
  }
  out.append(line);
  out += "\r\n";
  return out;
}

void calendar_begin(std::string& out) {
  out += fold_line("BEGIN:VCALENDAR");
  out += fold_line("VERSION:2.0");
  out += fold_line("PRODID:-//QELVAN//Recovery deadlines//ZH");
  out += fold_line("CALSCALE:GREGORIAN");
  out += fold_line("METHOD:PUBLISH");
  out += fold_line("X-WR-CALNAME:" + escape_text("追偿案件日程"));
}

void append_event(std::string& out, const Event& event, std::string_view stamp_utc) {
  auto line = [&out](std::string_view text) { out += fold_line(text); };
  // DTEND of a DATE event is exclusive, so a one-day event ends on the next day, e.g. 20260131 to
  // 20260201; sys_days handles the month rollover.
  Date next{std::chrono::sys_days{event.date} + std::chrono::days{1}};
  line("BEGIN:VEVENT");
  line("UID:" + event.uid);
  line("DTSTAMP:" + std::string(stamp_utc));
  line("DTSTART;VALUE=DATE:" + basic_date(event.date));
  line("DTEND;VALUE=DATE:" + basic_date(next));
  line("SUMMARY:" + escape_text(event.summary));
  if (!event.description.empty()) line("DESCRIPTION:" + escape_text(event.description));
  line("TRANSP:TRANSPARENT");
  for (int days : event.alarm_days_before) {
    line("BEGIN:VALARM");
    line("ACTION:DISPLAY");
    line("TRIGGER:-P" + std::to_string(days) + "D");
    line("DESCRIPTION:" + escape_text(event.summary));
    line("END:VALARM");
  }
  line("END:VEVENT");
}

void calendar_end(std::string& out) { out += fold_line("END:VCALENDAR"); }

std::string calendar(const std::vector<Event>& events, std::string_view stamp_utc) {
  std::string out;
  calendar_begin(out);
  for (const Event& event : events) append_event(out, event, stamp_utc);
  calendar_end(out);
  return out;
}

}  // namespace qelvan::ical
