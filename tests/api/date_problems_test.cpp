// GET /api/cases/date-problems: open cases of the caller's scope whose deadline fields hold
// text that is no real date (an import or old data), which an alert cannot read.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "api_fixture.hpp"
#include "app/platform/clock.hpp"

namespace qelvan::api::testing {
namespace {

class DateProblemsTest : public TwoInstitutionsTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    clock::set_fixed_local("2026-06-01 10:00:00");
    add_two_institutions();
  }

};

TEST_F(DateProblemsTest, ListsOpenCasesWhoseDeadlineTextIsNoDate) {
  // The store keeps such text; an import brings it in as it stands.
  Answer imported = post("/api/import/json",
                         {{"cases",
                           {{{"caseNo", "BAD-LIMIT"}, {"insured", "甲"}, {"recoverTarget", 100},
                             {"limitDate", "2026-02-30"}, {"status", "审理中"}},
                            {{"caseNo", "BAD-TWO"}, {"insured", "乙"}, {"recoverTarget", 100},
                             {"hearingDate", "明天"}, {"nextDate", "2026/13/45"}},
                            {{"caseNo", "GOOD"}, {"insured", "丙"}, {"recoverTarget", 100},
                             {"limitDate", "2028-02-29"}, {"hearingDate", ""}, {"nextDate", "  "}},
                            {{"caseNo", "BAD-CLOSED"}, {"insured", "丁"}, {"recoverTarget", 100},
                             {"limitDate", "2026-02-30"}, {"status", "已结案"}}}}},
                         alice_);
  ASSERT_EQ(imported.status, 200) << imported.body;
  std::string other = create_case(bob_, "B-BAD", {{"limitDate", "2026-04-31"}})["id"];

  Answer answer = get("/api/cases/date-problems", alice_);
  ASSERT_EQ(answer.status, 200) << answer.body;
  ASSERT_TRUE(answer.json["ok"].get<bool>());
  Json items = answer.json["items"];
  ASSERT_EQ(items.size(), 3u) << items.dump();
  std::vector<std::string> seen;
  for (const Json& item : items) {
    std::vector<std::string> keys;
    for (const auto& member : item.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "caseNo", "field", "value"}));
    seen.push_back(item["caseNo"].get<std::string>() + "|" + item["field"].get<std::string>() +
                   "|" + item["value"].get<std::string>());
    // Each item opens its case.
    EXPECT_EQ(get("/api/cases/" + item["id"].get<std::string>(), alice_).status, 200);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"BAD-LIMIT|limitDate|2026-02-30",
                                            "BAD-TWO|hearingDate|明天",
                                            "BAD-TWO|nextDate|2026/13/45"}));

  // Another institution sees only its own; the dashboard's answer is not changed by any of it.
  Answer theirs = get("/api/cases/date-problems", bob_);
  ASSERT_EQ(theirs.json["items"].size(), 1u);
  EXPECT_EQ(theirs.json["items"][0]["id"], other);
  EXPECT_EQ(theirs.json["items"][0]["value"], "2026-04-31");
  EXPECT_FALSE(get("/api/dashboard", alice_).json.contains("items"));
}

TEST_F(DateProblemsTest, NeedsASessionAndIsNotTakenForACaseId) {
  EXPECT_EQ(get("/api/cases/date-problems").status, 401);
  Answer empty = get("/api/cases/date-problems", alice_);
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"ok":true,"items":[]})");
}

}  // namespace
}  // namespace qelvan::api::testing
