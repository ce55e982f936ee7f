/*
 * Turns hydrated case records into calendar events. add_events skips closed cases, then for each
 * of the hearing date, next-action date and limitation date that `_parse` reads, it appends one
 * ical::Event whose UID is a kind prefix, the case id and "@qelvan". A date that does not parse
 * only drops its own event, not the others. events_of only walks the list, so the events come in
 * case order and, within a case, in the order hearing, next action, limitation.
 */
#include "app/rules/calendar_feed.hpp"

#include "app/rules/alerts.hpp"
#include "app/rules/records.hpp"

namespace qelvan::calendar_feed {
namespace {

// "ZC-2026-018" followed by " {extra}" when there is an extra.
std::string with_extra(const std::string& case_no, const std::string& extra) {
  // With no extra the title is the bare case number, with no trailing blank.
  return extra.empty() ? case_no : case_no + " " + extra;
}

}  // namespace

void add_events(const Json& c, std::vector<ical::Event>& out) {
  if (is_closed(c)) return;
  std::string id = string_member(c, "id");
  std::string case_no = string_member(c, "caseNo");
  std::string insured = string_member(c, "insured");
  if (auto date = _parse(string_member(c, "hearingDate"))) {
    std::string court = string_member(c, "court");
    // An empty court shows a placeholder text instead of a blank after the label.
    out.push_back({"hearing-" + id + "@qelvan", *date,
                   "开庭：" + with_extra(case_no, string_member(c, "courtCaseNo")),
                   "法院：" + (court.empty() ? std::string("未填") : court) + "\n被保险人：" +
                       insured + "\n律师：" + string_member(c, "lawyer") + "\n经办：" +
                       string_member(c, "owner"),
                   {1}});
  }
  if (auto date = _parse(string_member(c, "nextDate"))) {
    std::string action = string_member(c, "nextAction");
    // A missing next action still yields an event, titled with a default follow-up text.
    out.push_back({"next-" + id + "@qelvan", *date,
                   "待办：" + with_extra(case_no, action.empty() ? "跟进事项" : action),
                   "被保险人：" + insured + "\n经办：" + string_member(c, "owner"),
                   {}});
  }
  if (auto date = _parse(string_member(c, "limitDate"))) {
    // The description repeats the deadline through format_date, so it reads the same way the other
    // date texts are written.
    out.push_back({"limit-" + id + "@qelvan", *date, "诉讼时效届满：" + case_no,
                   "时效截止 " + format_date(*date) + "，逾期将丧失胜诉权\n被保险人：" +
                       insured + "\n责任方：" + string_member(c, "defendant"),
                   {30, 7}});
  }
}

std::vector<ical::Event> events_of(const Json& cases) {
  std::vector<ical::Event> out;
  for (const Json& c : cases) add_events(c, out);
  return out;
}

}  // namespace qelvan::calendar_feed
