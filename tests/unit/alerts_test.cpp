/*
 * Unit tests for the case rules: date parsing, day differences, closed status, payment sums and
 * recovery rate, the alert list from build_alerts, and the dashboard figures from compute_stats.
 * Every date is measured against the fixed kToday, which the DayDiff tests show is 2025-03-15, and
 * offset(n) gives the date text n days from it. Cases come from open_case, which lays test fields
 * over a minimal open record. Most tests are tables checked row by row under SCOPED_TRACE, so a
 * failure names its row.
 */
#include "app/rules/alerts.hpp"

#include <gtest/gtest.h>

#include "fixed_today.hpp"

#include "app/platform/clock.hpp"

namespace qelvan {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;

using testing::kToday;
using testing::offset;

Date ymd(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }

// An open case with the given fields on top of a minimal record.
Json open_case(const Json& fields, const std::string& id = "c_1") {
  // Keys from fields replace or add to the base record one by one, so a row may override status,
  // recoverTarget or even id.
  Json c = {{"id", id}, {"caseNo", "ZC-" + id}, {"insured", "广州顺达物流有限公司"}, {"status", "审理中"},
            {"court", ""}, {"courtCaseNo", ""}, {"recoverTarget", 1000.0}};
  for (auto it = fields.begin(); it != fields.end(); ++it) c[it.key()] = it.value();
  return c;
}

// Evaluates one case against kToday with build_alerts' default windows.
Json alerts_of(const Json& c) { return build_alerts(CaseList{c}, kToday); }

// ---- reading dates ---------------------------------------------------------------------------

struct ParseCase {
  Json value;
  std::optional<Date> expected;
};

TEST(ParseDate, ReadsTheIsoFormsAndRejectsEverythingElse) {
  // Accepted forms are extended and basic calendar dates, anything after a full date, ISO week
  // dates, and whole numbers read as YYYYMMDD. A week date without a weekday gives Monday:
  // 2025-W11 is 2025-03-10, while 2025-W11-6 is 2025-03-15. Week 1 may start in the prior year, so
  // 2025-W01-1 is 2024-12-30. Week 53 exists for 2004 and 2020 but not for 2021. Refused: mixed
  // basic and extended forms, single-digit fields, slashes, leading spaces, full-width digits,
  // reals and booleans.
  const std::vector<ParseCase> cases = {
      {"2025-03-15", ymd(2025, 3, 15)},
      {"20250315", ymd(2025, 3, 15)},
      {"2025-03-15T09:05:03", ymd(2025, 3, 15)},
      {"2025-03-15 trailing text", ymd(2025, 3, 15)},
      {"2025-W11-6", ymd(2025, 3, 15)},
      {"2025W116", ymd(2025, 3, 15)},
      {"2025-W11", ymd(2025, 3, 10)},
      {"2025W11", ymd(2025, 3, 10)},
      {"2025-W01-1", ymd(2024, 12, 30)},
      {"2004-W53-7", ymd(2005, 1, 2)},
      {"2020-W53-1", ymd(2020, 12, 28)},
      {"2024-02-29", ymd(2024, 2, 29)},
      {Json(20250315), ymd(2025, 3, 15)},
      {"2025-02-29", std::nullopt},
      {"2025-02-30", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-00-10", std::nullopt},
      {"2025-04-31", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"2021-W53-1", std::nullopt},
      {"2025-W00-1", std::nullopt},
      {"2025-W01-8", std::nullopt},
      {"2025-W01-0", std::nullopt},
      {"2025W01-1", std::nullopt},
      {"2025-0315", std::nullopt},
      {"202503-15", std::nullopt},
      {"2025-3-15", std::nullopt},
      {"2025/03/15", std::nullopt},
      {" 2025-03-15", std::nullopt},
      {"2025-03", std::nullopt},
      {"2025-03-1", std::nullopt},
      {"２０２５-03-15", std::nullopt},
      {"下周一", std::nullopt},
      {"", std::nullopt},
      {Json(), std::nullopt},
      {Json(2025.5), std::nullopt},
      {Json(true), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(_parse(c.value), c.expected);
  }
}

TEST(ParseDate, TextOverloadsAgreeWithTheJsonOne) {
  EXPECT_EQ(_parse("2025-03-15"), ymd(2025, 3, 15));
  EXPECT_EQ(_parse(std::string("20250315")), ymd(2025, 3, 15));
  // A null C string reads as no date.
  EXPECT_EQ(_parse(static_cast<const char*>(nullptr)), std::nullopt);
}

TEST(DayDiff, CountsCalendarDaysFromToday) {
  EXPECT_EQ(day_diff("2025-03-15", kToday), 0);
  EXPECT_EQ(day_diff("2025-03-16", kToday), 1);
  // The time of day is dropped, so 23:59 on the 14th is still -1.
  EXPECT_EQ(day_diff("2025-03-14T23:59:59", kToday), -1);
  // 2025 is not a leap year, so one year ahead is 365 days. The next row spans the leap day: 366
  // days to 2025-02-28, then 15 more, gives -381.
  EXPECT_EQ(day_diff("2026-03-15", kToday), 365);
  EXPECT_EQ(day_diff("2024-02-28", kToday), -381);  // across 29 February 2024
  EXPECT_EQ(day_diff("2025-02-30", kToday), std::nullopt);
  EXPECT_EQ(day_diff(Json(), kToday), std::nullopt);
}

TEST(DayDiff, DefaultsToTheClocksLocalDate) {
  // At 23:30 local time on the 15th, the 16th is one day away, so the default uses the clock's
  // local date. set_fixed(nullopt) releases the clock for later tests.
  clock::set_fixed_local("2025-03-15 23:30:00");
  EXPECT_EQ(day_diff("2025-03-16"), 1);
  EXPECT_EQ(format_date(local_today()), "2025-03-15");
  clock::set_fixed(std::nullopt);
}

// ---- closed, recoveries and rate ------------------------------------------------------------

TEST(IsClosed, OnlyTheTwoClosedStatuses) {
  // Only these two statuses close a case; any other status, or none at all, counts as open.
  EXPECT_TRUE(is_closed(Json{{"status", "已结案"}}));
  EXPECT_TRUE(is_closed(Json{{"status", "已终止"}}));
  EXPECT_FALSE(is_closed(Json{{"status", "执行中"}}));
  EXPECT_FALSE(is_closed(Json{{"status", ""}}));
  EXPECT_FALSE(is_closed(Json::object()));
}

TEST(PaidOf, IsTheIntegerZeroWithoutPaymentsAndADoubleOtherwise) {
  // The empty sum is the integer 0. Any payment entry, usable or not, makes the sum a double, and
  // dump shows the difference.
  Json none = paid_of(Json{{"payments", Json::array()}});
  EXPECT_TRUE(none.is_number_integer());
  EXPECT_EQ(none.dump(), "0");
  EXPECT_EQ(paid_of(Json{{"payments", nullptr}}).dump(), "0");
  EXPECT_EQ(paid_of(Json::object()).dump(), "0");

  Json two = paid_of(Json{{"payments", {{{"amount", 400000.0}}, {{"amount", 250000.0}}}}});
  EXPECT_TRUE(two.is_number_float());
  EXPECT_EQ(two.dump(), "650000.0");

  // A payment without a usable amount still makes the sum a double.
  Json odd = paid_of(Json{{"payments", {{{"amount", nullptr}}, Json::object()}}});
  EXPECT_EQ(odd.dump(), "0.0");
}

TEST(RateOf, CapsAtHundredAndFallsBackToTheColumnTarget) {
  Json partial = {{"recoverTarget", 1680000.0},
                  {"payments", {{{"amount", 400000.0}}, {{"amount", 250000.0}}}}};
  // 650000 / 1680000 = 38.69 percent.
  EXPECT_NEAR(rate_of(partial).get<double>(), 38.69, 0.005);

  Json over = {{"recoverTarget", 96000.0}, {"payments", {{{"amount", 128000.0}}}}};
  // 128000 / 96000 is 133 percent, capped to 100 by rate_of but not by compute_stats below.
  EXPECT_DOUBLE_EQ(rate_of(over).get<double>(), 100.0);

  Json column = {{"recoverTarget", 0}, {"recover_target", 200.0}, {"payments", {{{"amount", 50.0}}}}};
  // recoverTarget 0 falls back to recover_target 200, so 50 / 200 = 25.
  EXPECT_DOUBLE_EQ(rate_of(column).get<double>(), 25.0);

  Json no_target = {{"payments", {{{"amount", 50.0}}}}};
  // A missing or negative target gives the integer 0 rather than a quotient.
  EXPECT_EQ(rate_of(no_target).dump(), "0");
  EXPECT_EQ(rate_of(Json{{"recoverTarget", -5.0}, {"payments", {{{"amount", 5.0}}}}}).dump(), "0");
}

// ---- alerts -----------------------------------------------------------------------------------

struct AlertCase {
  const char* name;
  Json fields;
  int count;
  const char* kind;
  const char* level;
  int sort_key;
  const char* title;
};

TEST(BuildAlerts, OneDateFieldAtATime) {
  // Next action: overdue is danger with key equal to the days (-1); today, or within 3 days ahead,
  // is warn. Hearing: today through 7 days ahead, danger up to 2 days and warn from 3, nothing
  // once past. Limitation: from 60 days ahead onward and after expiry, danger within 15 days, key
  // = days − 100 (60 → -40, 15 → -85, -10 → -110). Snake-case columns are read when the camel-case
  // field is absent or empty.
  const std::vector<AlertCase> cases = {
      {"next yesterday", {{"nextDate", offset(-1)}}, 1, "overdue", "danger", -1, "待办逾期 1 天"},
      {"next today", {{"nextDate", offset(0)}}, 1, "today", "warn", 0, "今日待办"},
      {"next in 1", {{"nextDate", offset(1)}}, 1, "soon", "warn", 1, "1 天后待办"},
      {"next in 3", {{"nextDate", offset(3)}}, 1, "soon", "warn", 3, "3 天后待办"},
      {"next in 4", {{"nextDate", offset(4)}}, 0, "", "", 0, ""},
      {"hearing today", {{"hearingDate", offset(0)}}, 1, "hearing", "danger", 0, "今日开庭"},
      {"hearing in 2", {{"hearingDate", offset(2)}}, 1, "hearing", "danger", 2, "开庭倒计时 2 天"},
      {"hearing in 3", {{"hearingDate", offset(3)}}, 1, "hearing", "warn", 3, "开庭倒计时 3 天"},
      {"hearing in 7", {{"hearingDate", offset(7)}}, 1, "hearing", "warn", 7, "开庭倒计时 7 天"},
      {"hearing in 8", {{"hearingDate", offset(8)}}, 0, "", "", 0, ""},
      {"hearing yesterday", {{"hearingDate", offset(-1)}}, 0, "", "", 0, ""},
      {"limit in 60", {{"limitDate", offset(60)}}, 1, "limit", "warn", -40, "诉讼时效仅剩 60 天"},
      {"limit in 61", {{"limitDate", offset(61)}}, 0, "", "", 0, ""},
      {"limit in 16", {{"limitDate", offset(16)}}, 1, "limit", "warn", -84, "诉讼时效仅剩 16 天"},
      {"limit in 15", {{"limitDate", offset(15)}}, 1, "limit", "danger", -85, "诉讼时效仅剩 15 天"},
      {"limit today", {{"limitDate", offset(0)}}, 1, "limit", "danger", -100, "诉讼时效仅剩 0 天"},
      {"limit 10 ago", {{"limitDate", offset(-10)}}, 1, "limit", "danger", -110, "诉讼时效已届满 10 天"},
      {"limit 3 years ago", {{"limitDate", offset(-1096)}}, 1, "limit", "danger", -1196, "诉讼时效已届满 1096 天"},
      {"column names", {{"next_date", offset(-2)}}, 1, "overdue", "danger", -2, "待办逾期 2 天"},
      {"empty camel falls back", {{"limitDate", ""}, {"limit_date", offset(5)}}, 1, "limit", "danger", -95, "诉讼时效仅剩 5 天"},
      {"month 13", {{"nextDate", "2025-13-01"}, {"hearingDate", "2025-13-02"}, {"limitDate", "2025-13-03"}}, 0, "", "", 0, ""},
      {"not a date", {{"nextDate", "尽快"}, {"hearingDate", "待定"}, {"limitDate", "无"}}, 0, "", "", 0, ""},
      {"null dates", {{"nextDate", nullptr}, {"hearingDate", nullptr}, {"limitDate", nullptr}}, 0, "", "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json alerts = alerts_of(open_case(c.fields));
    // ASSERT ends the whole test on a wrong count, so alerts[0] is never read from an empty list.
    ASSERT_EQ(alerts.size(), static_cast<std::size_t>(c.count));
    if (c.count == 0) continue;
    EXPECT_EQ(alerts[0]["kind"], c.kind);
    EXPECT_EQ(alerts[0]["level"], c.level);
    EXPECT_EQ(alerts[0]["sortKey"], c.sort_key);
    EXPECT_EQ(alerts[0]["title"], c.title);
  }
}

TEST(BuildAlerts, RecordCarriesTheCaseAndTheStoredValueInOrder) {
  // Ten days ahead gives danger and key 10 − 100 = -90. date and detail keep the stored text with
  // its time, not a reformatted date.
  Json c = open_case({{"limitDate", offset(10) + "T08:00:00"}});
  Json alert = alerts_of(c).at(0);
  Json expected = {{"cid", "c_1"},
                   {"caseNo", "ZC-c_1"},
                   {"insured", "广州顺达物流有限公司"},
                   {"kind", "limit"},
                   {"level", "danger"},
                   {"sortKey", -90},
                   {"date", "2025-03-25T08:00:00"},
                   {"title", "诉讼时效仅剩 10 天"},
                   {"detail", "时效截止 2025-03-25T08:00:00，逾期将丧失胜诉权"}};
  EXPECT_EQ(alert, expected);
  EXPECT_EQ(alert.dump(), expected.dump());  // key order too
}

TEST(BuildAlerts, MissingCaseNumberAndInsuredBecomeEmptyText) {
  // A record holding only an id and a due date still yields an alert.
  Json c = {{"id", "c_9"}, {"nextDate", offset(0)}};
  Json alert = alerts_of(c).at(0);
  EXPECT_EQ(alert["caseNo"], "");
  EXPECT_EQ(alert["insured"], "");
}

TEST(BuildAlerts, Details) {
  // Next-action detail: nextAction, else next_action when the camel-case field is empty, else a
  // fixed default text.
  EXPECT_EQ(alerts_of(open_case({{"nextDate", offset(0)}, {"nextAction", "核对证据"}}))[0]["detail"], "核对证据");
  EXPECT_EQ(alerts_of(open_case({{"nextDate", offset(0)}, {"nextAction", ""}, {"next_action", "旧字段事项"}}))[0]["detail"],
            "旧字段事项");
  EXPECT_EQ(alerts_of(open_case({{"nextDate", offset(0)}}))[0]["detail"], "跟进事项");

  // Hearing detail: the court, or a placeholder when it is empty, joined to courtCaseNo by " · "
  // when that is set.
  EXPECT_EQ(alerts_of(open_case({{"hearingDate", offset(1)}}))[0]["detail"], "法院未填");
  EXPECT_EQ(alerts_of(open_case({{"hearingDate", offset(1)}, {"court", "广州海事法院"}}))[0]["detail"], "广州海事法院");
  EXPECT_EQ(alerts_of(open_case({{"hearingDate", offset(1)}, {"court", "广州海事法院"},
                                 {"courtCaseNo", "(2026)粤72民初321号"}}))[0]["detail"],
            "广州海事法院 · (2026)粤72民初321号");
  EXPECT_EQ(alerts_of(open_case({{"hearingDate", offset(1)}, {"courtCaseNo", "(2026)粤72民初321号"}}))[0]["detail"],
            "法院未填 · (2026)粤72民初321号");
}

TEST(BuildAlerts, StoredValuesOfEveryKind) {
  // A record may hold any JSON kind in a field: texts print it, dates read only text and
  // whole numbers, and the case id goes out as it is.
  struct KindCase {
    const char* name;
    Json fields;
    const char* key;
    Json expected;
  };
  const Json next = {{"nextDate", offset(-1)}};
  auto with = [&](Json fields) {
    fields.update(next);
    return fields;
  };
  // Booleans print as True and False, numbers and containers as compact JSON, and null as empty
  // text. cid keeps the id's JSON kind: 7 stays a number and null stays null. The whole number
  // 20250314 is yesterday, so it raises an overdue alert whose date field keeps the number.
  const std::vector<KindCase> cases = {
      {"true as text", with({{"caseNo", true}}), "caseNo", "True"},
      {"false as text", with({{"insured", false}}), "insured", "False"},
      {"whole number as text", with({{"caseNo", 42}}), "caseNo", "42"},
      {"real as text", with({{"insured", 12.5}}), "insured", "12.5"},
      {"object as text", with({{"caseNo", {{"a", 1}}}}), "caseNo", "{\"a\":1}"},
      {"array as text", with({{"insured", {1, "x"}}}), "insured", "[1,\"x\"]"},
      {"null as text", with({{"caseNo", nullptr}}), "caseNo", ""},
      {"boolean action", with({{"nextAction", false}}), "detail", "False"},
      {"number id", with({{"id", 7}}), "cid", 7},
      {"null id", with({{"id", nullptr}}), "cid", nullptr},
      {"whole number date", {{"nextDate", 20250314}}, "date", 20250314},
      {"real court", {{"hearingDate", offset(1)}, {"court", 1.5}}, "detail", "1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json alerts = alerts_of(open_case(c.fields));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0][c.key].dump(), c.expected.dump());
  }
  Json no_id = open_case(next);
  no_id.erase("id");
  // Only an absent id becomes empty text; a null id stays null, as the table shows.
  EXPECT_EQ(alerts_of(no_id).at(0)["cid"], "");
  // Neither a real nor a boolean reads as a date.
  EXPECT_TRUE(alerts_of(open_case({{"nextDate", 20250314.0}, {"limitDate", true}})).empty());
}

TEST(ComputeStats, TargetsReadNumericTextAndAmountsTooButSumsOnlyAddNumbersOnTheBoard) {
  // Text targets and amounts are read as numbers: " 2000 " gives 2000, and "500" and "20.5" are
  // summed. true and "abc" add nothing, yet the boolean payment still counts in payCount (2). The
  // 2025-03-02 payment falls in March 2025, so monthPaid is 500, and 500 / 2000 = 25 percent.
  Json c = open_case({{"recoverTarget", " 2000 "},
                      {"payments", {{{"date", "2025-03-02"}, {"amount", "500"}}, {{"date", 20250303}, {"amount", true}}}},
                      {"expenses", {{{"amount", "20.5"}}, {{"amount", "abc"}}}}});
  Json stats = compute_stats(CaseList{c}, kToday);
  EXPECT_EQ(stats["targetAll"], 2000.0);
  EXPECT_EQ(stats["paidAll"], 500.0);
  EXPECT_EQ(stats["expenseAll"], 20.5);
  EXPECT_EQ(stats["monthPaid"], 500.0);
  EXPECT_EQ(stats["payCount"], 2);
  EXPECT_DOUBLE_EQ(rate_of(c).get<double>(), 25.0);
  // An unreadable recoverTarget text falls back to recover_target.
  EXPECT_EQ(target_of(open_case({{"recoverTarget", "abc"}, {"recover_target", 30}})), 30.0);
}

TEST(BuildAlerts, ClosedCasesRaiseNothing) {
  for (const char* status : {"已结案", "已终止"}) {
    // Every alert kind is set up, so the empty list shows that the status alone suppresses them.
    Json c = open_case({{"status", status}, {"nextDate", offset(-1)}, {"hearingDate", offset(0)}, {"limitDate", offset(-3)}});
    EXPECT_TRUE(alerts_of(c).empty()) << status;
  }
}

TEST(BuildAlerts, StableOrderBySortKey) {
  // Within one case: next action (key 0) before hearing (key 0).
  Json both = open_case({{"nextDate", offset(0)}, {"hearingDate", offset(0)}}, "a");
  // Equal keys across cases keep the order given.
  Json second = open_case({{"nextDate", offset(0)}}, "b");
  // Overdue by 50 (-50) lies between limitations 45 (-55) and 55 (-45) days ahead.
  Json overdue = open_case({{"nextDate", offset(-50)}}, "c");
  Json limit55 = open_case({{"limitDate", offset(55)}}, "d");
  Json limit45 = open_case({{"limitDate", offset(45)}}, "e");
  Json alerts = build_alerts(CaseList{both, second, overdue, limit55, limit45}, kToday);
  std::vector<std::string> order;
  for (const auto& a : alerts) order.push_back(a["cid"].get<std::string>() + ":" + a["kind"].get<std::string>());
  // Ascending keys give e (-55), c (-50) and d (-45), then the three key-0 alerts in input order.
  EXPECT_EQ(order, (std::vector<std::string>{"e:limit", "c:overdue", "d:limit", "a:today", "a:hearing", "b:today"}));

  // Swapping the input order swaps the tied alerts, which is what a stable sort gives.
  Json reversed = build_alerts(CaseList{second, both}, kToday);
  EXPECT_EQ(reversed[0]["cid"], "b");
  EXPECT_EQ(reversed[1]["kind"], "today");
  EXPECT_EQ(reversed[2]["kind"], "hearing");
}

TEST(BuildAlerts, WindowsAreArguments) {
  // The defaults, 60 days for limitations and 7 for hearings as the table above shows, exclude a
  // hearing 10 days ahead and a limit 90 days ahead. Passing 90 and 10 admits both.
  Json c = open_case({{"hearingDate", offset(10)}, {"limitDate", offset(90)}});
  EXPECT_TRUE(build_alerts(CaseList{c}, kToday).empty());
  EXPECT_EQ(build_alerts(CaseList{c}, kToday, 90, 10).size(), 2u);
}

TEST(BuildAlerts, AcceptsAJsonArray) {
  Json list = Json::array({open_case({{"nextDate", offset(-1)}})});
  EXPECT_EQ(build_alerts(list, kToday).size(), 1u);
  // A null Json in place of an array gives no alerts.
  EXPECT_TRUE(build_alerts(Json(), kToday).empty());
}

// ---- statistics -------------------------------------------------------------------------------

TEST(ComputeStats, NoCases) {
  // Comparing dumps also pins key order and number kinds: counts and rate stay integers, and money
  // sums are doubles.
  Json stats = compute_stats(CaseList{}, kToday);
  Json expected = {{"total", 0},       {"open", 0},    {"openAmt", 0.0},   {"paidAll", 0.0},
                   {"targetAll", 0.0}, {"expenseAll", 0.0}, {"netRecovered", 0.0}, {"rate", 0},
                   {"risk", 0},        {"riskCount", 0}, {"overdue", 0},   {"monthPaid", 0.0},
                   {"yearPaid", 0.0},  {"payCount", 0},  {"alerts", Json::array()}};
  EXPECT_EQ(stats.dump(), expected.dump());
}

TEST(ComputeStats, ClosedCaseCountsInTotalsButNotInOpenFigures) {
  // For a closed case, open, openAmt and the risk figures drop to zero, but the totals keep it.
  // netRecovered is paid minus expenses, 150000 − 800 = 149200. The 2025-03-01 payment falls in
  // both the month and the year of kToday.
  Json closed = open_case({{"status", "已结案"},
                           {"recoverTarget", 150000.0},
                           {"nextDate", offset(-1)},
                           {"hearingDate", offset(1)},
                           {"limitDate", offset(5)},
                           {"payments", {{{"date", "2025-03-01"}, {"amount", 150000.0}}}},
                           {"expenses", {{{"date", "2025-02-01"}, {"amount", 800.0}}}}});
  Json stats = compute_stats(CaseList{closed}, kToday);
  EXPECT_EQ(stats["total"], 1);
  EXPECT_EQ(stats["open"], 0);
  EXPECT_EQ(stats["openAmt"], 0.0);
  EXPECT_EQ(stats["risk"], 0);
  EXPECT_EQ(stats["riskCount"], 0);
  EXPECT_EQ(stats["targetAll"], 150000.0);
  EXPECT_EQ(stats["paidAll"], 150000.0);
  EXPECT_EQ(stats["expenseAll"], 800.0);
  EXPECT_EQ(stats["netRecovered"], 149200.0);
  EXPECT_EQ(stats["payCount"], 1);
  EXPECT_EQ(stats["monthPaid"], 150000.0);
  EXPECT_EQ(stats["yearPaid"], 150000.0);
}

TEST(ComputeStats, RateIsNotCapped) {
  Json c = open_case({{"recoverTarget", 96000.0},
                      {"payments", {{{"date", "2025-01-01"}, {"amount", 100000.0}}, {{"date", "2025-02-01"}, {"amount", 28000.0}}}}});
  EXPECT_DOUBLE_EQ(rate_of(c).get<double>(), 100.0);
  // compute_stats reports 128000 / 96000 = 133.33 uncapped, unlike rate_of.
  EXPECT_NEAR(compute_stats(CaseList{c}, kToday)["rate"].get<double>(), 133.33, 0.005);
}

TEST(ComputeStats, RiskCountsLimitationsZeroToThirtyDaysAhead) {
  CaseList cases = {
      open_case({{"limitDate", offset(0)}}, "today"),
      open_case({{"limitDate", offset(30)}}, "in30"),
      open_case({{"limitDate", offset(31)}}, "in31"),
      open_case({{"limitDate", offset(-1)}}, "expired"),
      open_case({{"limit_date", offset(10)}}, "column"),
      open_case({{"limitDate", "无"}}, "unreadable"),
  };
  Json stats = compute_stats(cases, kToday);
  // risk counts limitation dates 0 through 30 days ahead, snake-case included: today, in30 and
  // column make 3. riskCount 5 counts every readable limitation date here, including the expired
  // one and day 31.
  EXPECT_EQ(stats["risk"], 3);
  EXPECT_EQ(stats["riskCount"], 5);
  EXPECT_EQ(stats["overdue"], 0);
}

TEST(ComputeStats, MonthAndYearArePrefixesOfThePaymentDate) {
  Json c = open_case({{"payments",
                       {{{"date", "2025-03-01"}, {"amount", 100.0}},
                        {{"date", "2025-01-20"}, {"amount", 20.0}},
                        {{"date", "2024-12-31"}, {"amount", 3.0}},
                        {{"date", "2025-03"}, {"amount", 4000.0}},
                        {{"date", nullptr}, {"amount", 50000.0}},
                        {{"amount", nullptr}}}},
                      {"expenses", {{{"amount", nullptr}}, {{"amount", 7.5}}}},
                      {"nextDate", offset(-3)}});
  Json stats = compute_stats(CaseList{c}, kToday);
  // Month and year match by text prefix of the date. 2025-03-01 and the bare 2025-03 give 100 +
  // 4000 = 4100, and 2025-01-20 raises the year to 4120. paidAll adds 2024-12-31 and the
  // null-dated entry: 100 + 20 + 3 + 4000 + 50000 = 54123. payCount takes all six entries.
  EXPECT_EQ(stats["monthPaid"], 4100.0);
  EXPECT_EQ(stats["yearPaid"], 4120.0);
  EXPECT_EQ(stats["paidAll"], 54123.0);
  EXPECT_EQ(stats["payCount"], 6);
  EXPECT_EQ(stats["expenseAll"], 7.5);
  EXPECT_EQ(stats["overdue"], 1);
  EXPECT_EQ(stats["alerts"].size(), 1u);
}

TEST(ComputeStats, JanuaryYearKey) {
  Json c = open_case({{"payments", {{{"date", "2026-01-01"}, {"amount", 1.0}}, {{"date", "2025-12-31"}, {"amount", 2.0}}}}});
  // On 2026-01-01 the payment from the day before is in another year, so month and year both hold
  // only 1.0.
  Json stats = compute_stats(CaseList{c}, ymd(2026, 1, 1));
  EXPECT_EQ(stats["monthPaid"], 1.0);
  EXPECT_EQ(stats["yearPaid"], 1.0);
}

}  // namespace
}  // namespace qelvan
