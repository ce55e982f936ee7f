// Dashboard and board over the demonstration data and over an institution without cases.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api_fixture.hpp"
#include "app/api/page_endpoints.hpp"
#include "app/rules/board.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/security.hpp"
#include "app/store/seed.hpp"

namespace qelvan::api::testing {
namespace {

// Fixture that pins the local clock after the base setup, so the monthly labels and any
// date-dependent figures of the dashboard and board come out the same on every run.
class BoardEndpointsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // With today at 2026-02-20, the six monthly rows run from 9月 to 2月 (September through
    // February), as the first test checks.
    clock::set_fixed_local("2026-02-20 10:00:00");
  }
};

// A tenant with no cases still gets every key. Fixed-length sections (seven statuses, six months,
// four aging buckets) are filled with zeros, while list-shaped sections are empty arrays.
TEST_F(BoardEndpointsTest, EmptyInstitution) {
  make_user("alice", "handler", make_tenant("EMPTY"));
  std::string token = sign_in("alice");

  Answer dashboard = get("/api/dashboard", token);
  ASSERT_EQ(dashboard.status, 200);
  EXPECT_EQ(keys_of(dashboard.json),
            (std::vector<std::string>{"ok", "stats", "alerts", "recentCases", "meta"}));
  EXPECT_EQ(dashboard.json["alerts"], Json::array());
  EXPECT_EQ(dashboard.json["recentCases"], Json::array());
  EXPECT_EQ(dashboard.json["meta"], meta_record());

  Answer board = get("/api/board", token);
  ASSERT_EQ(board.status, 200);
  EXPECT_EQ(keys_of(board.json),
            (std::vector<std::string>{"ok", "stats", "byStatus", "byType", "monthly", "byOwner",
                                      "byLawyer", "aging", "alerts"}));
  ASSERT_EQ(board.json["byStatus"].size(), 7u);
  for (const Json& row : board.json["byStatus"]) EXPECT_EQ(row["value"], 0);
  EXPECT_EQ(board.json["byType"], Json::array());
  EXPECT_EQ(board.json["byOwner"], Json::array());
  EXPECT_EQ(board.json["byLawyer"], Json::array());
  ASSERT_EQ(board.json["monthly"].size(), 6u);
  EXPECT_EQ(board.json["monthly"][0]["label"], "9月");
  EXPECT_EQ(board.json["monthly"][5]["label"], "2月");
  for (const Json& row : board.json["monthly"]) EXPECT_EQ(row["value"], 0);
  ASSERT_EQ(board.json["aging"].size(), 4u);
  for (const Json& row : board.json["aging"]) {
    EXPECT_EQ(row["count"], 0);
    EXPECT_EQ(row["amount"], 0);
  }
  EXPECT_EQ(board.json["alerts"], Json::array());

  // Without a token, both endpoints answer 401.
  EXPECT_EQ(get("/api/dashboard").status, 401);
  EXPECT_EQ(get("/api/board").status, 401);
}

TEST_F(BoardEndpointsTest, DemonstrationData) {
  // The seeded accounts' password is a setting; this test chooses its own.
  std::string password = "demo-" + security::random_hex(8);
  ::setenv(INITIAL_PASSWORD_ENV, password.c_str(), 1);
  // Bootstrap reads the initial password from the environment, and the variable is unset right
  // after so later tests in the process do not see it.
  BootstrapResult seeded = bootstrap(store(), layout().root);
  ::unsetenv(INITIAL_PASSWORD_ENV);
  // The seed holds five cases, which the status total and the recent-case count below both rely
  // on.
  ASSERT_EQ(seeded.summary.cases, 5);
  std::string other_tenant = make_tenant("OTHER");
  make_user("outsider", "handler", other_tenant);

  std::string root = sign_in(SUPER_USER, password);
  Json all_cases = store().list_cases(std::nullopt);
  ASSERT_EQ(all_cases.size(), 5u);

  Answer dashboard = get("/api/dashboard", root);
  ASSERT_EQ(dashboard.status, 200);
  Json expected_dashboard = ok(dashboard_payload(all_cases, meta_record()));
  // The expected payload is built from the same helpers over the unscoped case list and passed
  // through dump and parse. It is therefore compared in the same text-read form as the response.
  EXPECT_EQ(dashboard.json, Json::parse(expected_dashboard.dump()));
  EXPECT_EQ(dashboard.json["recentCases"].size(), 5u);
  EXPECT_FALSE(dashboard.json["alerts"].empty());

  Answer board = get("/api/board", root);
  ASSERT_EQ(board.status, 200);
  EXPECT_EQ(board.json, Json::parse(ok(board_payload(all_cases)).dump()));
  int counted = 0;
  // The status rows add up to the five seeded cases, so each case is counted in exactly one status
  // row.
  for (const Json& row : board.json["byStatus"]) counted += row["value"].get<int>();
  EXPECT_EQ(counted, 5);
  double monthly = 0;
  for (const Json& row : board.json["monthly"]) monthly += row["value"].get<double>();
  EXPECT_GT(monthly, 0);

  // A user of the default institution sees the same figures; one of another sees none.
  std::string default_tenant = all_cases[0]["tenantId"];
  make_user("insider", "handler", default_tenant);
  EXPECT_EQ(get("/api/board", sign_in("insider")).json, board.json);
  Answer outsider = get("/api/dashboard", sign_in("outsider"));
  EXPECT_TRUE(outsider.json["recentCases"].empty());
  EXPECT_TRUE(outsider.json["alerts"].empty());
}

}  // namespace
}  // namespace qelvan::api::testing
