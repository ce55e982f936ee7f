// The calendar feed read by independent iCalendar readers (Python icalendar, and a small reader
// written here from the iCalendar rules), stable UIDs, tenant scope; and the hearing-conflict
// list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "api_fixture.hpp"
#include "app/platform/clock.hpp"
#include "app/rules/hearing_conflicts.hpp"

namespace qelvan::api::testing {
namespace {

#ifndef _WIN32
// Reads `ics` with Python's icalendar and prints one line per event:
// UID|DTSTART|SUMMARY|alarm triggers in days.
constexpr const char* READER = R"PY(
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
for ev in cal.walk('VEVENT'):
    alarms = ','.join(str(a.get('TRIGGER').dt.days) for a in ev.walk('VALARM'))
    print('%s|%s|%s|%s' % (ev.get('UID'), ev.decoded('DTSTART').isoformat(), ev.get('SUMMARY'), alarms))
)PY";

std::string run_reader(const std::string& dir, const std::string& ics) {
  std::string ics_path = dir + "/feed.ics";
  std::string py_path = dir + "/reader.py";
  std::string out_path = dir + "/events.txt";
  std::ofstream(ics_path, std::ios::binary) << ics;
  std::ofstream(py_path) << READER;
  // The system interpreter: python3-icalendar is a Debian package.
  std::string command = "/usr/bin/python3 " + py_path + " " + ics_path + " > " + out_path + " 2>&1";
  int rc = std::system(command.c_str());
  std::ifstream in(out_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return rc == 0 ? text : "reader failed: " + text;
}
#endif

// The same lines as the Python reader, from a reader written here after RFC 5545: lines
// unfolded (CRLF followed by a space or tab), the property name before any parameters, TEXT
// unescaped, DATE values as YYYY-MM-DD and alarm triggers as whole days. It runs on both
// systems; on Windows, where the tests cannot start a Python interpreter, it is the only one.
std::string unescape_text(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    out += next == 'n' || next == 'N' ? '\n' : next;
  }
  return out;
}

std::string trigger_days(std::string_view value) {
  // [+|-]P<n>D or [+|-]P<n>W; anything else shows as "?" and fails the comparison.
  bool negative = value.starts_with("-");
  if (value.starts_with("-") || value.starts_with("+")) value.remove_prefix(1);
  if (!value.starts_with("P") || value.size() < 3) return "?";
  if (value.back() != 'D' && value.back() != 'W') return "?";
  std::string_view number = value.substr(1, value.size() - 2);
  if (number.find_first_not_of("0123456789") != std::string_view::npos) return "?";
  int days = std::stoi(std::string(number)) * (value.back() == 'W' ? 7 : 1);
  return std::to_string(negative ? -days : days);
}

std::string read_events(const std::string& ics) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < ics.size()) {
    std::size_t end = ics.find("\r\n", start);
    if (end == std::string::npos) end = ics.size();
    std::string line = ics.substr(start, end - start);
    if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      lines.back() += line.substr(1);
    } else {
      lines.push_back(line);
    }
    start = end + 2;
  }
  std::string out, uid, date, summary, alarms;
  bool in_alarm = false;
  for (const std::string& line : lines) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, std::min(colon, line.find(';')));
    std::string value = line.substr(colon + 1);
    if (name == "BEGIN" && value == "VEVENT") {
      uid = date = summary = alarms = "";
    } else if (name == "BEGIN" && value == "VALARM") {
      in_alarm = true;
    } else if (name == "END" && value == "VALARM") {
      in_alarm = false;
    } else if (name == "END" && value == "VEVENT") {
      out += uid + "|" + date + "|" + summary + "|" + alarms + "\n";
    } else if (in_alarm && name == "TRIGGER") {
      alarms += (alarms.empty() ? "" : ",") + trigger_days(value);
    } else if (!in_alarm && name == "UID") {
      uid = value;
    } else if (!in_alarm && name == "DTSTART") {
      date = value.size() == 8 ? value.substr(0, 4) + "-" + value.substr(4, 2) + "-" + value.substr(6, 2)
                               : "?" + value;
    } else if (!in_alarm && name == "SUMMARY") {
      summary = unescape_text(value);
    }
  }
  return out;
}

class CalendarEndpointsTest : public TwoInstitutionsTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    clock::set_fixed_local("2026-06-01 10:00:00");
    add_two_institutions();
  }

};

TEST_F(CalendarEndpointsTest, FeedIsReadByAnIndependentReaderWithStableUids) {
  std::string id = create_case(alice_, "ZC-2026-018",
                               {{"hearingDate", "2026-06-20"},
                                {"courtCaseNo", "（2026）粤72民初321号"},
                                {"court", "广州海事法院"},
                                {"nextDate", "2026-06-05"},
                                {"nextAction", "寄送律师函; 催收, 第二次"},
                                {"limitDate", "2027-01-05"}})["id"];
  create_case(alice_, "ZC-2026-019", {{"hearingDate", "2026-06-21"}, {"status", "已结案"}});
  create_case(bob_, "ZC-B-001", {{"hearingDate", "2026-06-22"}});

  Answer first = get("/api/calendar.ics", alice_);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Content-Type"), "text/calendar; charset=utf-8");
  EXPECT_NE(first.header("Content-Disposition").find("qelvan-calendar.ics"), std::string::npos);
  EXPECT_EQ(first.body.find("ZC-B-001"), std::string::npos);  // another institution's case
  EXPECT_EQ(first.body.find("ZC-2026-019"), std::string::npos);  // closed

  const std::string expected =
      "hearing-" + id + "@qelvan|2026-06-20|开庭：ZC-2026-018 （2026）粤72民初321号|-1\n"
      "next-" + id + "@qelvan|2026-06-05|待办：ZC-2026-018 寄送律师函; 催收, 第二次|\n"
      "limit-" + id + "@qelvan|2027-01-05|诉讼时效届满：ZC-2026-018|-30,-7\n";
#ifndef _WIN32
  EXPECT_EQ(run_reader(layout().root, first.body), expected);
#endif
  EXPECT_EQ(read_events(first.body), expected);

  // A later export after an edit keeps the UIDs, so a re-import updates the same entries.
  ASSERT_EQ(put("/api/cases/" + id, {{"hearingDate", "2026-06-25"}}, alice_).status, 200);
  clock::set_fixed_local("2026-06-01 10:05:00");  // a later export, same session
  const std::string later = get("/api/calendar.ics", alice_).body;
  std::vector<std::string> readings = {read_events(later)};
#ifndef _WIN32
  readings.push_back(run_reader(layout().root, later));
#endif
  for (const std::string& again : readings) {
    EXPECT_NE(again.find("hearing-" + id + "@qelvan|2026-06-25|"), std::string::npos) << again;
    EXPECT_NE(again.find("limit-" + id + "@qelvan|2027-01-05|"), std::string::npos) << again;
  }

  EXPECT_EQ(get("/api/calendar.ics", "").status, 401);
}

TEST_F(CalendarEndpointsTest, HearingConflictsOfTheScope) {
  std::string a = create_case(alice_, "ZC-1", {{"hearingDate", "2026-06-10"}, {"lawyer", "王律师"}})["id"];
  std::string b = create_case(alice_, "ZC-2", {{"hearingDate", "2026-06-10"}, {"lawyer", "王律师"}})["id"];
  create_case(alice_, "ZC-3", {{"hearingDate", "2026-06-11"}, {"lawyer", "王律师"}});
  create_case(bob_, "ZC-B", {{"hearingDate", "2026-06-10"}, {"lawyer", "王律师"}});

  Answer all = get("/api/hearing-conflicts", alice_);
  ASSERT_EQ(all.status, 200);
  ASSERT_EQ(all.json["conflicts"].size(), 1u) << all.body;
  EXPECT_EQ(all.json["conflicts"][0]["cases"].size(), 2u);  // bob's case stays out
  EXPECT_EQ(get("/api/hearing-conflicts?caseId=" + b, alice_).json["conflicts"].size(), 1u);
  EXPECT_TRUE(get("/api/hearing-conflicts", bob_).json["conflicts"].empty());

  ASSERT_EQ(put("/api/cases/" + a, {{"status", "已结案"}}, alice_).status, 200);
  EXPECT_TRUE(get("/api/hearing-conflicts?caseId=" + b, alice_).json["conflicts"].empty());
}

TEST_F(CalendarEndpointsTest, OneCaseAnswerEqualsTheWholeLedgerComputationForThatCase) {
  struct Row {
    std::string case_no;
    std::string hearing;
    std::string lawyer;
    std::string owner;
    std::string status;
  };
  // Today is 2026-06-01. 2026-W24-3 is Wednesday 2026-06-10 written as a week date.
  const std::vector<Row> rows = {
      {"D-1", "2026-06-10", "王律师", "张三", ""},
      {"D-2", "2026-06-10", " 王律师 ", "李四", ""},
      {"D-3", "20260610", "赵律师", "张三", ""},
      {"D-4", "2026-06-10T09:30", "王律师", "", ""},
      {"D-5", "2026-W24-3", "王律师", "李四", ""},
      {"D-6", "2026-06-10", "王律师", "张三", "已结案"},
      {"D-7", "2026-06-11", "王律师", "张三", ""},
      {"D-8", "2026-06-11", "", "张三", ""},
      {"D-9", "2026-05-20", "王律师", "", ""},
      {"D-10", "2026-05-20", "王律师", "", ""},
      {"D-11", "", "王律师", "张三", ""},
      {"D-12", "不是日期", "王律师", "张三", ""},
      {"D-13", "2026-06-10", "钱律师", "", ""},
  };
  std::vector<std::string> ids;
  for (const Row& row : rows) {
    Json fields = {{"hearingDate", row.hearing}, {"lawyer", row.lawyer}, {"owner", row.owner}};
    if (!row.status.empty()) fields["status"] = row.status;
    ids.push_back(create_case(alice_, row.case_no, fields)["id"]);
  }
  ids.push_back(create_case(bob_, "D-B", {{"hearingDate", "2026-06-10"}, {"lawyer", "王律师"}})["id"]);
  ids.push_back("c_missing");

  const Json ledger = store().list_cases(tenant_a_);
  for (const std::string& id : ids) {
    Answer answer = get("/api/hearing-conflicts?caseId=" + id, alice_);
    ASSERT_EQ(answer.status, 200) << answer.body;
    Json expected = {{"ok", true},
                     {"conflicts", hearing_conflicts(ledger, local_today(), id)}};
    EXPECT_EQ(answer.body, expected.dump()) << id;
  }
  // The table is not trivial: D-1 has both a lawyer conflict (four cases, blanks and the
  // other date forms included) and a handler conflict (with D-3).
  Json first = get("/api/hearing-conflicts?caseId=" + ids[0], alice_).json["conflicts"];
  ASSERT_EQ(first.size(), 2u) << first.dump();
  EXPECT_EQ(first[0]["cases"].size(), 4u);
  EXPECT_EQ(first[1]["cases"].size(), 2u);
}

}  // namespace
}  // namespace qelvan::api::testing
