// Listing: filters, search, the four sort modes, and listed records equal to single reads.
#include "store_test_support.hpp"

namespace qelvan {
namespace {

using testing::T1;
using testing::T2;

// Reduces listed case records to their caseNo values, keeping the list order.
std::vector<std::string> numbers(const Json& cases) {
  std::vector<std::string> out;
  for (const auto& c : cases) out.push_back(c["caseNo"]);
  return out;
}

using Numbers = std::vector<std::string>;

class StoreListTest : public testing::StoreTest {
 protected:
  // Today is 2025-06-01. Created in the order A, B, C, D (E in another tenant).
  void SetUp() override {
    StoreTest::SetUp();
    fix_clock("2025-06-01 08:00:00");
    // A limit of 2025-06-11 is ten days after the fixed date; XY-2's 2025-05-01 has already
    // passed, and XY-1 is closed.
    add("ZC-2026-018", {{"limitDate", "2025-06-11"}, {"recoverTarget", 500000},
                        {"lawyer", "王律师"}, {"claimNo", "CL-9"}, {"type", "车险"}});
    add("ZC-2026-019", {{"recoverTarget", 900000}, {"owner", "李四"}});
    add("XY-1", {{"status", "已结案"}, {"limitDate", "2025-01-01"}, {"recoverTarget", 100000},
                 {"court", "上海海事法院"}});
    add("XY-2", {{"limitDate", "2025-05-01"}, {"recoverTarget", 500000}, {"type", "车险"}});
    // The T2 case is kept under the key "E" rather than its case number.
    ids["E"] = store->create_case(case_body("ZC-2026-020"), T2)["id"];
  }

  void add(const std::string& case_no, Json extra) {
    ids[case_no] = store->create_case(case_body(case_no, extra), T1)["id"];
  }

  // Lists T1's cases; by default there is no search text, the sort is urgent and no filter
  // applies.
  Numbers list(const std::string& q = "", const std::string& sort = "urgent",
               const std::string& status = "", const std::string& type = "") {
    return numbers(store->list_cases(T1, q, status, type, sort));
  }

  std::map<std::string, std::string> ids;
};

TEST_F(StoreListTest, UrgencyPutsOpenCasesByLimitationDateThenClosedOnes) {
  // Open cases come by limitation date (XY-2 on 05-01, 018 on 06-11), then 019, which has none,
  // then the closed XY-1; an unknown sort falls back to urgent.
  EXPECT_EQ(list(), (Numbers{"XY-2", "ZC-2026-018", "ZC-2026-019", "XY-1"}));
  EXPECT_EQ(list("", "anything else"), list());
}

TEST_F(StoreListTest, AmountLargestFirstKeepingCreationOrderForTies) {
  // 019 with 900000 comes first; 018 and XY-2 tie at 500000 and keep creation order; XY-1 with
  // 100000 comes last.
  EXPECT_EQ(list("", "amount"), (Numbers{"ZC-2026-019", "ZC-2026-018", "XY-2", "XY-1"}));
}

TEST_F(StoreListTest, RateLowestFirst) {
  // 018 reaches 250000/500000 = 50; XY-1 has 150000 against 100000, capped at 100; 019 and XY-2
  // stay at 0 and keep creation order.
  store->add_payment(ids["ZC-2026-018"], {{"amount", 250000}}, T1);
  store->add_payment(ids["XY-1"], {{"amount", 150000}}, T1);  // overpaid: rate capped at 100
  EXPECT_EQ(list("", "rate"), (Numbers{"ZC-2026-019", "XY-2", "ZC-2026-018", "XY-1"}));
}

// Only 019 moves to 06-02; the other three tie at 06-01 08:00 and come latest-created first: XY-2,
// XY-1, then 018.
TEST_F(StoreListTest, RecentNewestUpdateFirstAndLaterCreatedFirstOnTies) {
  fix_clock("2025-06-02 08:00:00");
  store->update_case(ids["ZC-2026-019"], {{"memo", "touched"}}, T1);
  EXPECT_EQ(list("", "recent"), (Numbers{"ZC-2026-019", "XY-2", "XY-1", "ZC-2026-018"}));
}

// Queries are trimmed and matched without regard to case; results keep the urgent order, and a
// blank query lists every case.
TEST_F(StoreListTest, SearchAcrossTheEightFieldsCaseInsensitively) {
  struct Case {
    std::string q;
    Numbers found;
  } cases[] = {
      {"zc-2026", {"ZC-2026-018", "ZC-2026-019"}},
      {"王律师", {"ZC-2026-018"}},
      {"李四", {"ZC-2026-019"}},
      {"海事", {"XY-1"}},
      {"  cl-9 ", {"ZC-2026-018"}},
      {"018 cl-9", {"ZC-2026-018"}},  // a key may span two neighbouring fields
      {"xY", {"XY-2", "XY-1"}},
      {"   ", {"XY-2", "ZC-2026-018", "ZC-2026-019", "XY-1"}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(list(c.q), c.found) << c.q;
}

// The status and type filters each narrow the default sort; an unknown tenant gets an empty list,
// and nullopt spans all five cases.
TEST_F(StoreListTest, FiltersAndScope) {
  EXPECT_EQ(list("", "urgent", "已结案"), (Numbers{"XY-1"}));
  EXPECT_EQ(list("", "urgent", "", "车险"), (Numbers{"XY-2", "ZC-2026-018"}));
  EXPECT_EQ(numbers(store->list_cases(T2)), (Numbers{"ZC-2026-020"}));
  EXPECT_EQ(store->list_cases(std::nullopt).size(), 5u);
  EXPECT_TRUE(store->list_cases(std::string("t_nobody")).empty());
}

TEST_F(StoreListTest, ListedRecordsEqualSingleReads) {
  // Several entries of every kind per case, some on equal dates, across both tenants.
  for (const auto& [key, id] : ids) {
    std::string tenant = key == "E" ? T2 : T1;
    for (const char* date : {"2025-03-01", "2025-01-15", "2025-03-01"}) {
      store->add_payment(id, {{"amount", 1000.5}, {"date", date}, {"note", key}}, tenant);
      store->add_follow_up(id, {{"content", std::string("call ") + date}, {"date", date}},
                           tenant, "amy");
      store->add_expense(id, {{"amount", 20}, {"date", date}, {"type", "律师费"}}, tenant);
      store->add_attachment(id, std::string("f") + date, "files/x", 7, "text/plain", tenant);
    }
  }
  // Lists all five cases of both tenants with the recent sort, so each can be compared with a
  // single read.
  Json listed = store->list_cases(std::nullopt, "", "", "", "recent");
  ASSERT_EQ(listed.size(), 5u);
  for (const auto& record : listed) {
    // Comparing dumps makes the key order and the numeric forms part of the equality.
    EXPECT_EQ(record.dump(), store->get_case(record["id"]).dump());
    // Searching by the case number finds exactly that case, since no case number here appears
    // inside another record.
    Json found = store->list_cases(std::nullopt, record["caseNo"]);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(record.dump(), found[0].dump());
    EXPECT_EQ(record["payments"].size(), 3u);
    // Entries inside a case come oldest first, the reverse of list_payments.
    EXPECT_EQ(record["payments"][0]["date"], "2025-01-15") << "oldest first";
    EXPECT_EQ(record["attachments"].size(), 3u);
  }
}

// 650000/1680000 × 100 is about 38.69; after a further 2000000 the sum is 2650000 and the rate is
// capped at 100.
TEST_F(StoreListTest, SumsAndRate) {
  std::string id = store->create_case(case_body("R", {{"recoverTarget", 1680000}}), T1)["id"];
  store->add_payment(id, {{"amount", 400000}}, T1);
  store->add_payment(id, {{"amount", 250000}}, T1);
  store->add_expense(id, {{"amount", 2380}}, T1);
  Json record = store->get_case(id);
  EXPECT_EQ(record["paidSum"].dump(), "650000.0");
  EXPECT_NEAR(record["rate"].get<double>(), 38.69, 0.01);
  EXPECT_EQ(record["expenseSum"].dump(), "2380.0");
  EXPECT_EQ(record["payments"][0]["amount"].dump(), "400000.0");

  store->add_payment(id, {{"amount", 2000000}}, T1);
  record = store->get_case(id);
  EXPECT_EQ(record["rate"], 100.0);
  EXPECT_EQ(record["paidSum"].dump(), "2650000.0");
}

// T1 has four cases and three are open; alerts leave out the closed XY-1 and 019, which has no
// limit date, and list the expired XY-2 before 018.
TEST_F(StoreListTest, StatsAndAlertsCoverTheScope) {
  Json stats = store->stats(T1);
  EXPECT_EQ(stats["total"], 4);
  EXPECT_EQ(stats["open"], 3);
  Json alerts = store->alerts(T1);
  ASSERT_EQ(alerts.size(), 2u);  // XY-2 expired, ZC-2026-018 in ten days; XY-1 is closed
  EXPECT_EQ(alerts[0]["caseNo"], "XY-2");
  EXPECT_EQ(alerts[1]["caseNo"], "ZC-2026-018");
  EXPECT_EQ(store->stats(std::nullopt)["total"], 5);
}

}  // namespace
}  // namespace qelvan
