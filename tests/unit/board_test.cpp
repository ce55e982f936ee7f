/*
 * Checks the board and dashboard aggregations against the fixed today from fixed_today.hpp. Cases
 * are built as JSON objects by a_case, and each expected array is compared by its dump text, so
 * row order and whether a number prints as 0 or 0.0 are checked as well. The monthly and aging
 * expectations show that today falls in March 2025: the six-month window runs from October 2024,
 * and a pay date of 2024-10-01 lies 165 days back.
 */
#include "app/rules/board.hpp"

#include <gtest/gtest.h>

#include "fixed_today.hpp"

namespace qelvan {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;

using testing::kToday;
using testing::offset;

// Builds an open case (status 审理中, target 100.0, empty pay and filing dates, no payments) and then
// applies each given field over it; giving a key nullptr stores null, which tests keep apart from
// erasing the key.
Json a_case(const Json& fields) {
  Json c = {{"id", "c_x"},     {"caseNo", "ZC-X"},   {"insured", "苏州恒精机械制造有限公司"},
            {"type", "车险"},  {"status", "审理中"}, {"recoverTarget", 100.0},
            {"payDate", ""},   {"filingDate", ""},    {"createdAt", "2025-03-01T10:00:00"},
            {"payments", Json::array()}, {"expenses", Json::array()}};
  for (auto it = fields.begin(); it != fields.end(); ++it) c[it.key()] = it.value();
  return c;
}

// Collects keys in iteration order; the expected key lists are not alphabetical, so these checks
// depend on Json keeping insertion order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

std::vector<std::string> labels_of(const Json& rows) {
  std::vector<std::string> labels;
  for (const auto& r : rows) labels.push_back(r["label"].get<std::string>());
  return labels;
}

// The window ends at the given day's month and is listed oldest first. Keys are zero-padded
// YYYY-MM, and labels are the bare month number followed by 月. From February 2026, six months
// reach back to September 2025, and fourteen months from January 2026 reach back to December 2024.
TEST(MonthKeys, SixMonthsOldestFirstAcrossTheYear) {
  auto feb = _month_keys(6, Date{year{2026}, month{2}, day{28}});
  std::vector<std::string> keys, labels;
  for (const auto& m : feb) keys.push_back(m.key), labels.push_back(m.label);
  EXPECT_EQ(keys, (std::vector<std::string>{"2025-09", "2025-10", "2025-11", "2025-12", "2026-01", "2026-02"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"9月", "10月", "11月", "12月", "1月", "2月"}));

  auto jan = _month_keys(6, Date{year{2026}, month{1}, day{1}});
  labels.clear();
  for (const auto& m : jan) labels.push_back(m.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"8月", "9月", "10月", "11月", "12月", "1月"}));
  EXPECT_EQ(jan.front().key, "2025-08");

  auto long_run = _month_keys(14, Date{year{2026}, month{1}, day{1}});
  EXPECT_EQ(long_run.front().key, "2024-12");
}

// Surrounding spaces, including the ideographic space U+3000, are trimmed, so the second name
// joins the first, giving 2 cases and 10 + 5 = 15. Empty, blank, absent and null owners all fall
// under 未指定, with 4 cases and 4.0.
TEST(GroupSum, TrimsNamesAndGroupsMissingOnesAsUnassigned) {
  CaseList cases = {
      a_case({{"owner", "陈志远"}, {"recoverTarget", 10.0}}),
      a_case({{"owner", "  陈志远\u3000"}, {"recoverTarget", 5.0}}),
      a_case({{"owner", ""}, {"recoverTarget", 1.0}}),
      a_case({{"owner", "   "}, {"recoverTarget", 1.0}}),
      a_case({{"recoverTarget", 1.0}}),
      a_case({{"owner", nullptr}, {"recoverTarget", 1.0}}),
  };
  Json rows = _group_sum(cases, "owner");
  Json expected = Json::array({Json{{"label", "陈志远"}, {"count", 2}, {"amount", 15.0}},
                               Json{{"label", "未指定"}, {"count", 4}, {"amount", 4.0}}});
  EXPECT_EQ(rows.dump(), expected.dump());
}

// Nine lawyers have targets 100 to 108, and two more tie at 50. Sorting by amount puts 律师8 (108)
// first, and only ten rows are kept, so of the two tied rows the earlier one survives in the last
// place.
TEST(GroupSum, KeepsTheTenLargestAndDropsTheLaterOnATie) {
  CaseList cases;
  for (int i = 0; i < 9; ++i) {
    cases.push_back(a_case({{"lawyer", "律师" + std::to_string(i)}, {"recoverTarget", 100.0 + i}}));
  }
  cases.push_back(a_case({{"lawyer", "先出现"}, {"recoverTarget", 50.0}}));
  cases.push_back(a_case({{"lawyer", "后出现"}, {"recoverTarget", 50.0}}));
  Json rows = _group_sum(cases, "lawyer");
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0]["label"], "律师8");
  EXPECT_EQ(rows[9]["label"], "先出现");
  for (const auto& r : rows) EXPECT_NE(r["label"], "后出现");
}

// Closed cases still count here, unlike in the aging buckets. A group whose cases all lack a
// target sums to the whole 0, while a group that added a number prints 100.0.
TEST(GroupSum, CountsClosedCasesAndAMissingTargetAddsNothing) {
  CaseList cases = {a_case({{"owner", "王"}, {"status", "已结案"}}), a_case({{"owner", "王"}})};
  cases[1].erase("recoverTarget");
  cases.push_back(a_case({{"owner", "李"}}));
  cases[2].erase("recoverTarget");
  Json rows = _group_sum(cases, "owner");
  EXPECT_EQ(rows[0].dump(), R"({"label":"王","count":2,"amount":100.0})");
  EXPECT_EQ(rows[1].dump(), R"({"label":"李","count":1,"amount":0})");
}

// One aging row: a trace name, fields laid over a_case, and the index of the bucket expected to
// hold the case.
struct AgingCase {
  const char* name;
  Json fields;
  int row;
};

// The buckets are ≤90, 91-180, 181-365 and >365 days, and each upper bound is inclusive. A start
// date in the future lands in the first bucket. The start is payDate if given, else filingDate,
// else the date part of createdAt. A non-empty but unreadable payDate is still chosen and counts
// as bucket 0, so the filing date 400 days back is not used.
TEST(AgingBuckets, BoundariesAndStartDates) {
  const std::vector<AgingCase> cases = {
      {"90 days", {{"payDate", offset(-90)}}, 0},
      {"91 days", {{"payDate", offset(-91)}}, 1},
      {"180 days", {{"payDate", offset(-180)}}, 1},
      {"181 days", {{"payDate", offset(-181)}}, 2},
      {"365 days", {{"payDate", offset(-365)}}, 2},
      {"366 days", {{"payDate", offset(-366)}}, 3},
      {"future start", {{"payDate", offset(400)}}, 0},
      {"filing date when no pay date", {{"filingDate", offset(-200)}}, 2},
      {"unreadable pay date wins over filing date", {{"payDate", "赔付日待补"}, {"filingDate", offset(-400)}}, 0},
      {"creation time when neither", {{"createdAt", offset(-100) + "T08:30:00"}}, 1},
      {"nothing at all", {{"createdAt", ""}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is run alone, so exactly one of the four buckets must count 1.
    Json rows = _aging_buckets(CaseList{a_case(c.fields)}, kToday);
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i]["count"], i == c.row ? 1 : 0) << i;
  }
}

// Cases with status 已终止 or 已结案 are skipped even with a large target. The two open cases add 300 +
// 200 = 500 to the first bucket, and the empty buckets keep an amount of integer 0.
TEST(AgingBuckets, SkipsClosedCasesAndAddsTargets) {
  CaseList cases = {
      a_case({{"payDate", offset(-10)}, {"recoverTarget", 300.0}}),
      a_case({{"payDate", offset(-20)}, {"recoverTarget", 200.0}}),
      a_case({{"payDate", offset(-10)}, {"status", "已终止"}, {"recoverTarget", 9999.0}}),
      a_case({{"payDate", offset(-500)}, {"status", "已结案"}}),
  };
  Json rows = _aging_buckets(cases, kToday);
  EXPECT_EQ(rows.dump(),
            R"([{"label":"≤90天","count":2,"amount":500.0},{"label":"91-180天","count":0,"amount":0},)"
            R"({"label":"181-365天","count":0,"amount":0},{"label":">365天","count":0,"amount":0}])");
}

// With no cases the payload still has every key, in a fixed order. byStatus lists seven fixed
// statuses starting with 待立案, all zero, and monthly and aging keep all their rows at zero, while
// the grouped lists are empty.
TEST(BoardPayload, EmptyScope) {
  Json board = board_payload(CaseList{}, kToday);
  EXPECT_EQ(keys_of(board), (std::vector<std::string>{"stats", "byStatus", "byType", "monthly", "byOwner",
                                                      "byLawyer", "aging", "alerts"}));
  ASSERT_EQ(board["byStatus"].size(), 7u);
  EXPECT_EQ(board["byStatus"][0].dump(), R"({"name":"待立案","value":0})");
  for (const auto& r : board["byStatus"]) EXPECT_EQ(r["value"], 0);
  EXPECT_EQ(board["byType"], Json::array());
  EXPECT_EQ(board["byOwner"], Json::array());
  EXPECT_EQ(board["byLawyer"], Json::array());
  EXPECT_EQ(board["monthly"].dump(),
            R"([{"label":"10月","value":0},{"label":"11月","value":0},{"label":"12月","value":0},)"
            R"({"label":"1月","value":0},{"label":"2月","value":0},{"label":"3月","value":0}])");
  EXPECT_EQ(labels_of(board["aging"]), (std::vector<std::string>{"≤90天", "91-180天", "181-365天", ">365天"}));
  for (const auto& r : board["aging"]) {
    EXPECT_EQ(r["count"], 0);
    EXPECT_EQ(r["amount"].dump(), "0");
  }
  EXPECT_EQ(board["alerts"], Json::array());
  EXPECT_EQ(board["stats"]["total"], 0);
}

// 执行中 and 已结案 sit at status rows 4 and 5. The custom status 自定义 matches no row, so the rows add up
// to 3 of the 4 cases.
TEST(BoardPayload, StatusAndTypeFigures) {
  CaseList cases = {
      a_case({{"status", "执行中"}, {"type", "责任险"}, {"recoverTarget", 500.0}}),
      a_case({{"status", "执行中"}, {"type", "车险"}, {"recoverTarget", 500.0}}),
      a_case({{"status", "已结案"}, {"type", "货运险"}, {"recoverTarget", 900.0}}),
      a_case({{"status", "自定义"}, {"type", "船舶险"}, {"recoverTarget", 10000.0}}),
  };
  Json board = board_payload(cases, kToday);
  EXPECT_EQ(board["byStatus"][4].dump(), R"({"name":"执行中","value":2})");
  EXPECT_EQ(board["byStatus"][5].dump(), R"({"name":"已结案","value":1})");
  int counted = 0;
  for (const auto& r : board["byStatus"]) counted += r["value"].get<int>();
  EXPECT_EQ(counted, 3);
  // Largest amount first; equal amounts in vocabulary order (车险 before 责任险); 船舶险 in no row.
  EXPECT_EQ(board["byType"].dump(),
            R"([{"label":"货运险","count":1,"amount":900.0},{"label":"车险","count":1,"amount":500.0},)"
            R"({"label":"责任险","count":1,"amount":500.0}])");
}

// The window runs from October 2024 to March 2025, so the 2024-09-30 payment falls outside it.
// Payments of a closed case still count, and a payment with no date or a null date is skipped.
// March gets 10 + 5.5 = 15.5.
TEST(BoardPayload, MonthlyRecoveriesFromTheCasesPayments) {
  CaseList cases = {
      a_case({{"status", "已结案"},
              {"payments", {{{"date", "2025-03-01"}, {"amount", 10.0}}, {{"date", "2024-10-31"}, {"amount", 1.0}},
                            {{"date", "2024-09-30"}, {"amount", 1000.0}}}}}),
      a_case({{"payments", {{{"date", "2025-03-15"}, {"amount", 5.5}}, {{"amount", 7.0}}, {{"date", nullptr}, {"amount", 7.0}}}}}),
  };
  Json monthly = board_payload(cases, kToday)["monthly"];
  EXPECT_EQ(monthly.dump(),
            R"([{"label":"10月","value":1.0},{"label":"11月","value":0},{"label":"12月","value":0},)"
            R"({"label":"1月","value":0},{"label":"2月","value":0},{"label":"3月","value":15.5}])");
}

// Non-text group values are printed as JSON: 12, true and [1]. 12 leads with amount 7, and the two
// zero-amount owners keep their input order. In March the text amount "5" adds nothing, so only 2
// counts, shown as 2.0.
TEST(BoardPayload, SumsAddOnlyNumbersAndGroupsPrintOtherKinds) {
  CaseList cases = {
      a_case({{"owner", true}, {"type", "车险"}, {"recoverTarget", "500"},
              {"payments", {{{"date", "2025-03-01"}, {"amount", "5"}}, {{"date", "2025-03-02"}, {"amount", 2}}}}}),
      a_case({{"owner", 12}, {"type", "车险"}, {"recoverTarget", 7}}),
      a_case({{"owner", Json::array({1})}, {"recoverTarget", 0.0}, {"payDate", 20241001}}),
  };
  Json board = board_payload(cases, kToday);
  // Text targets and amounts count but add nothing; a whole-number target adds as a double.
  EXPECT_EQ(board["byType"].dump(), R"([{"label":"车险","count":3,"amount":7.0}])");
  EXPECT_EQ(board["monthly"][5].dump(), R"({"label":"3月","value":2.0})");
  EXPECT_EQ(labels_of(board["byOwner"]), (std::vector<std::string>{"12", "true", "[1]"}));
  // A whole-number pay date is its digits: 165 days before today.
  EXPECT_EQ(board["aging"][1]["count"], 1);
}

// Ten cases are overdue by 1 to 10 days. The board shows eight alerts, starting with c_9, the most
// overdue, while stats.alerts keeps all ten.
TEST(BoardPayload, ShowsTheFirstEightAlerts) {
  CaseList cases;
  for (int i = 0; i < 10; ++i) cases.push_back(a_case({{"id", "c_" + std::to_string(i)}, {"nextDate", offset(-i - 1)}}));
  Json board = board_payload(cases, kToday);
  ASSERT_EQ(board["alerts"].size(), 8u);
  EXPECT_EQ(board["alerts"][0]["cid"], "c_9");
  EXPECT_EQ(board["stats"]["alerts"].size(), 10u);
}

// Twelve cases share the same due date, so the eight recent cases follow input order c_0 to c_7.
// The dashboard alerts are the full list, equal to stats.alerts, and meta is passed through
// unchanged.
TEST(DashboardPayload, EightMostUrgentCasesAndAllAlerts) {
  CaseList cases;
  for (int i = 0; i < 12; ++i) cases.push_back(a_case({{"id", "c_" + std::to_string(i)}, {"nextDate", offset(-1)}}));
  Json meta = {{"statuses", Json::array({"待立案"})}, {"version", "1.0.0"}};
  Json dash = dashboard_payload(cases, meta, kToday);
  EXPECT_EQ(keys_of(dash), (std::vector<std::string>{"stats", "alerts", "recentCases", "meta"}));
  EXPECT_EQ(dash["stats"]["total"], 12);
  ASSERT_EQ(dash["recentCases"].size(), 8u);
  EXPECT_EQ(dash["recentCases"][0]["id"], "c_0");
  EXPECT_EQ(dash["recentCases"][7]["id"], "c_7");
  EXPECT_EQ(dash["alerts"].size(), 12u);
  EXPECT_EQ(dash["alerts"], dash["stats"]["alerts"]);
  EXPECT_EQ(dash["meta"], meta);
}

// A bare Json array is accepted as the case list, and an empty one gives empty lists and a total
// of 0.
TEST(DashboardPayload, EmptyScopeAndJsonArrayInput) {
  Json dash = dashboard_payload(Json::array(), Json::object(), kToday);
  EXPECT_EQ(dash["recentCases"], Json::array());
  EXPECT_EQ(dash["alerts"], Json::array());
  EXPECT_EQ(dash["stats"]["total"], 0);
}

}  // namespace
}  // namespace qelvan
