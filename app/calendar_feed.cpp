/*
 * Turns a JSON array of cases into whole-day calendar events. Each case that `is_closed` does not
 * reject gives up to three events: one for each of its hearing, next-action and limit dates that
 * `_parse` returns a value for. Each UID joins a kind prefix, the case id and "@qelvan", so a case
 * and kind keep the same UID across exports. Hearings get an alarm one day before, limit dates get
 * alarms thirty and seven days before, and next actions get none.
 */
#include "app/calendar_feed.hpp"

namespace qelvan::calendar_feed {
namespace {

std::string text_of(const Json& c, const char* key) {
  // A missing key or a non-string value (number, null, object) reads as an empty string, so the
  // `get<std::string>` below is never reached with a wrong type.
  if (!c.contains(key) || !c[key].is_string()) return "";
  return c[key].get<std::string>();
}

// "ZC-2026-018" followed by " {extra}" when there is an extra.
std::string with_extra(const std::string& case_no, const std::string& extra) {
  return extra.empty() ? case_no : case_no + " " + extra;
}

}  // namespace

std::vector<ical::Event> events_of(const Json& cases) {
  std::vector<ical::Event> out;
  for (const Json& c : cases) {
    if (is_closed(c)) continue;
    std::string id = text_of(c, "id");
    std::string case_no = text_of(c, "caseNo");
    std::string insured = text_of(c, "insured");
    if (auto date = _parse(text_of(c, "hearingDate"))) {
      std::string court = text_of(c, "court");
      out.push_back({"hearing-" + id + "@qelvan", *date,
                     "开庭：" + with_extra(case_no, text_of(c, "courtCaseNo")),
                     "法院：" + (court.empty() ? std::string("未填") : court) + "\n被保险人：" +
                         insured + "\n律师：" + text_of(c, "lawyer") + "\n经办：" +
                         text_of(c, "owner"),
                     {1}});
    }
    if (auto date = _parse(text_of(c, "nextDate"))) {
      std::string action = text_of(c, "nextAction");
      // An empty next action falls back to a fixed label, so the summary always names a task after
      // the case number.
      out.push_back({"next-" + id + "@qelvan", *date,
                     "待办：" + with_extra(case_no, action.empty() ? "跟进事项" : action),
                     "被保险人：" + insured + "\n经办：" + text_of(c, "owner"),
                     {}});
    }
    if (auto date = _parse(text_of(c, "limitDate"))) {
      out.push_back({"limit-" + id + "@qelvan", *date, "诉讼时效届满：" + case_no,
                     "时效截止 " + format_date(*date) + "，逾期将丧失胜诉权\n被保险人：" +
                         insured + "\n责任方：" + text_of(c, "defendant"),
                     {30, 7}});
    }
  }
  return out;
}

}  // namespace qelvan::calendar_feed
