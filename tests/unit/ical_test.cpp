// iCalendar writing: text escaping, folding at 75 octets without splitting a character, and
// hearing conflicts over case records.
#include <gtest/gtest.h>

#include "app/rules/hearing_conflicts.hpp"
#include "app/formats/ical.hpp"

namespace qelvan {
namespace {

TEST(Ical, EscapesText) {
  // Backslash, semicolon and comma are escaped, and both "\n" and "\r\n" become the two characters
  // backslash-n. Non-ASCII text passes through unchanged.
  EXPECT_EQ(ical::escape_text("a\\b;c,d\ne\r\nf"), "a\\\\b\\;c\\,d\\ne\\nf");
  EXPECT_EQ(ical::escape_text("开庭：（2026）粤72民初321号"), "开庭：（2026）粤72民初321号");
}

TEST(Ical, FoldsAtSeventyFiveOctetsOnCharacterBoundaries) {
  // 8 + 30 ASCII octets plus 40 three-octet characters makes 158 octets, so the line must fold at
  // least twice.
  std::string line = "SUMMARY:" + std::string(30, 'a');
  for (int i = 0; i < 40; ++i) line += "号";  // 3 octets each
  std::string folded = ical::fold_line(line);
  std::string unfolded;
  std::size_t start = 0;
  bool first = true;
  // Splits the output on CRLF and checks each physical line is at most 75 octets. It removes the
  // single leading space of each continuation, and checks the continuation does not begin with a
  // UTF-8 continuation byte (10xxxxxx).
  while (start < folded.size()) {
    std::size_t end = folded.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string physical = folded.substr(start, end - start);
    EXPECT_LE(physical.size(), 75u);
    if (!first) {
      ASSERT_EQ(physical[0], ' ');
      physical.erase(0, 1);
      // a continuation never starts inside a character
      EXPECT_NE(static_cast<unsigned char>(physical[0]) & 0xC0, 0x80);
    }
    unfolded += physical;
    first = false;
    start = end + 2;
  }
  // Rejoining the pieces must give back the original line exactly.
  EXPECT_EQ(unfolded, line);
  EXPECT_GT(folded.find("\r\n "), 0u);
  // A short line is not folded and only gets its CRLF ending.
  EXPECT_EQ(ical::fold_line("SHORT"), "SHORT\r\n");
}

// Builds a case record with the camelCase keys that hearing_conflicts reads. The status defaults
// to an open one.
Json case_with(const std::string& id, const std::string& hearing, const std::string& lawyer,
               const std::string& owner, const std::string& status = "已立案") {
  return {{"id", id},       {"caseNo", "ZC-" + id}, {"insured", "甲"},   {"hearingDate", hearing},
          {"lawyer", lawyer}, {"owner", owner},     {"status", status}};
}

TEST(HearingConflicts, FoundAndNotFound) {
  Date today{std::chrono::year{2026}, std::chrono::month{6}, std::chrono::day{1}};
  Json cases = Json::array({
      case_with("1", "2026-06-10", "王律师", "张三"),
      case_with("2", "2026-06-10", " 王律师 ", "李四"),       // same lawyer, same day
      case_with("3", "2026-06-10", "赵律师", "李四"),          // same handler as 2
      case_with("4", "2026-06-11", "王律师", "张三"),          // different day
      case_with("5", "2026-06-10", "王律师", "张三", "已结案"),  // closed
      case_with("6", "2026-05-20", "钱律师", "孙五"),          // past
      case_with("7", "2026-05-20", "钱律师", "孙五"),
      case_with("8", "2026-06-12", "", ""),                    // nobody named
      case_with("9", "2026-06-12", "", ""),
  });
  // Expected groups: the lawyer on 06-10 (cases 1 and 2, since surrounding spaces on a name are
  // ignored), and the owner of cases 2 and 3. Case 5 is left out as closed, cases 6 and 7 as dated
  // before today, cases 8 and 9 as having no name, and case 4 as the only one on its day.
  Json conflicts = hearing_conflicts(cases, today);
  ASSERT_EQ(conflicts.size(), 2u) << conflicts.dump();
  EXPECT_EQ(conflicts[0]["role"], "lawyer");
  EXPECT_EQ(conflicts[0]["person"], "王律师");
  EXPECT_EQ(conflicts[0]["date"], "2026-06-10");
  ASSERT_EQ(conflicts[0]["cases"].size(), 2u);
  EXPECT_EQ(conflicts[0]["cases"][0]["cid"], "1");
  EXPECT_EQ(conflicts[0]["cases"][1]["cid"], "2");
  EXPECT_EQ(conflicts[1]["role"], "owner");
  EXPECT_EQ(conflicts[1]["person"], "李四");
  // With a case id given, only the conflicts containing that case are returned: case 3 is in one,
  // and case 4 is in none.
  EXPECT_EQ(hearing_conflicts(cases, today, "3").size(), 1u);
  EXPECT_TRUE(hearing_conflicts(cases, today, "4").empty());
}

}  // namespace
}  // namespace qelvan
