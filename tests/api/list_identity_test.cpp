// The streamed answers are the tree-built ones, byte for byte: every list sort with every search
// and filter, the payment list, the dashboard, the board, single cases and the two exports,
// over a generated
// ledger with every kind of stored value (see list_fixture.hpp). The only difference allowed is
// the deliberate one: numbers in their shortest form (see app/formats/json_writer.hpp).
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "app/api/http/envelope.hpp"
#include "app/api/page_endpoints.hpp"
#include "app/rules/board.hpp"
#include "app/rules/calendar_feed.hpp"
#include "app/rules/date_problems.hpp"
#include "app/rules/hearing_conflicts.hpp"
#include "app/platform/clock.hpp"
#include "app/rules/ledger_csv.hpp"
#include "app/rules/records.hpp"
#include "list_fixture.hpp"
#include "tree_reference.hpp"

namespace qelvan::api::testing {
namespace {

std::string encode(const std::string& text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

class ListIdentityTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    write_list_fixture(store().connection());
    clock::set_fixed_local(LIST_FIXTURE_NOW);
    make_user("root", "super_admin", std::nullopt);
    make_user("fa", "handler", std::string(LIST_FIXTURE_TENANT_A));
    make_user("fb", "handler", std::string(LIST_FIXTURE_TENANT_B));
    tokens_ = {{"root", sign_in("root")}, {"fa", sign_in("fa")}, {"fb", sign_in("fb")}};
    scopes_ = {{"root", std::nullopt},
               {"fa", std::string(LIST_FIXTURE_TENANT_A)},
               {"fb", std::string(LIST_FIXTURE_TENANT_B)}};
  }

  // The answer to `path` for `user` must be `expected` (tree-built), numbers normalised.
  void expect_identical(const std::string& user, const std::string& path, const Json& expected) {
    Answer answer = get(path, tokens_[user]);
    ASSERT_EQ(answer.status, 200) << path;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    std::string want = shortest_numbers(nlohmann_text(expected));
    ASSERT_EQ(answer.body.size(), want.size()) << user << " " << path;
    ASSERT_TRUE(answer.body == want) << user << " " << path;
    ++compared_;
  }

  std::map<std::string, std::string> tokens_;
  std::map<std::string, Scope> scopes_;
  int compared_ = 0;
};

TEST_F(ListIdentityTest, FixtureHasEveryKindOfValue) {
  // The fixture is what makes the comparisons below worth something.
  std::string all = nlohmann_text(reference_list(store(), std::nullopt));
  for (const char* piece : {"\\u0000", "\\u001f", "\\\"", "\\\\", "\\n", "\xEF\xBF\xBD", "null",
                            "\"paidSum\":0,", "\"expenseSum\":0}", "e+21", "1e-07",
                            "6.6455696202531636", "\"rate\":100.0", "\"size\":\"big\"",
                            "\"recoverTarget\":\"abc\"", "😀", "ＡＢＣ"}) {
    EXPECT_NE(all.find(piece), std::string::npos) << piece;
  }
}

TEST_F(ListIdentityTest, EverySortWithEverySearch) {
  std::vector<std::string> searches = list_fixture_searches();
  searches.insert(searches.begin(), "");
  for (const std::string user : {"fa", "root"}) {
    for (const std::string sort : {"urgent", "amount", "rate", "recent", "other"}) {
      for (const std::string& q : searches) {
        std::string path = "/api/cases?sort=" + sort + (q.empty() ? "" : "&q=" + encode(q));
        Json expected = ok({{"cases", reference_list(store(), scopes_[user], q, "", "", sort)},
                            {"meta", meta_record()}});
        expect_identical(user, path, expected);
      }
    }
  }
  expect_identical("fb", "/api/cases",
                   ok({{"cases", reference_list(store(), scopes_["fb"])}, {"meta", meta_record()}}));
  EXPECT_EQ(compared_, 2 * 5 * 19 + 1);
}

TEST_F(ListIdentityTest, EverySortWithFilters) {
  std::vector<std::pair<std::string, std::string>> filters;
  for (const auto& status : STATUSES) filters.emplace_back(status, "");
  filters.emplace_back("unknown", "");
  filters.emplace_back("", "车险");
  filters.emplace_back("审理中", "企财险");
  for (const std::string user : {"fa", "root"}) {
    for (const std::string sort : {"urgent", "amount", "rate", "recent"}) {
      for (const auto& [status, type] : filters) {
        for (const std::string q : {"", "物流"}) {
          std::string path = "/api/cases?sort=" + sort + "&status=" + encode(status) +
                             "&type=" + encode(type) + "&q=" + encode(q);
          Json expected =
              ok({{"cases", reference_list(store(), scopes_[user], q, status, type, sort)},
                  {"meta", meta_record()}});
          expect_identical(user, path, expected);
        }
      }
    }
  }
}

// `limit` answers the whole list's first cases, the same bytes in the same order: found from
// the order keys alone where it can, cut from the whole list where it cannot (the rate, a
// search, a long first part); none, 0 or a negative number give the whole list.
TEST_F(ListIdentityTest, TheFirstCasesOfEveryList) {
  const std::vector<std::pair<std::string, std::string>> filters = {
      {"", ""}, {STATUSES[2], ""}, {STATUSES[5], ""}, {"", "车险"}, {"审理中", "企财险"}, {"unknown", ""}};
  for (const std::string user : {"fa", "root"}) {
    for (const std::string sort : {"urgent", "amount", "rate", "recent", "other"}) {
      for (const auto& [status, type] : filters) {
        for (const std::string q : {"", "物流"}) {
          Json whole = reference_list(store(), scopes_[user], q, status, type, sort);
          for (long long limit : {1LL, 3LL, 7LL, 1000LL, 5000LL, 0LL, -2LL}) {
            Json first = Json::array();
            for (const Json& record : whole) {
              if (limit > 0 && static_cast<long long>(first.size()) >= limit) break;
              first.push_back(record);
            }
            std::string path = "/api/cases?sort=" + sort + "&status=" + encode(status) +
                               "&type=" + encode(type) + "&q=" + encode(q) +
                               "&limit=" + std::to_string(limit);
            expect_identical(user, path, ok({{"cases", first}, {"meta", meta_record()}}));
          }
        }
      }
    }
  }
  // The fixture's lists are longer than the short limits, so the cut shows.
  EXPECT_GT(reference_list(store(), scopes_["fa"]).size(), 7u);
}

TEST_F(ListIdentityTest, PaymentsDashboardBoardAndSingleCases) {
  for (const std::string user : {"fa", "fb", "root"}) {
    const Scope& scope = scopes_[user];
    expect_identical(user, "/api/payments",
                     ok({{"payments", reference_payments(store(), scope)}}));
    Json cases = reference_list(store(), scope);
    expect_identical(user, "/api/dashboard", ok(dashboard_payload(cases, meta_record())));
    expect_identical(user, "/api/board", ok(board_payload(cases)));
  }
  for (const Json& row : store()._rows("SELECT * FROM cases ORDER BY rowid")) {
    std::string id = row["id"];
    expect_identical("root", "/api/cases/" + id, ok({{"case", reference_hydrate(store(), row)}}));
    // The records handed to other code are the same records.
    EXPECT_EQ(nlohmann_text(store().get_case(id)),
              nlohmann_text(Json::parse(nlohmann_text(reference_hydrate(store(), row)))));
  }
}

TEST_F(ListIdentityTest, ExportsAndTheListHandedToOtherCode) {
  for (const std::string user : {"fa", "fb", "root"}) {
    const Scope& scope = scopes_[user];
    Json cases = reference_list(store(), scope);
    // The backup as it was built: a JSON object with the cases in list order.
    Json backup = Json::object();
    backup["app"] = "qelvan";
    backup["version"] = 2;
    backup["exportedAt"] = clock::now_iso();
    backup["cases"] = cases;
    expect_identical(user, "/api/export/json", backup);

    Answer csv = get("/api/export/csv", tokens_[user]);
    ASSERT_EQ(csv.status, 200);
    // The ledger is written from records read back from their answer bytes, so a stored byte
    // sequence that is not UTF-8 comes out as U+FFFD there as in every JSON answer (it used to
    // be copied into the file as it was).
    EXPECT_TRUE(csv.body == ledger_csv(Json::parse(nlohmann_text(cases)))) << user;
    // The records the calendar feed and the CSV ledger read are the same records.
    EXPECT_EQ(nlohmann_text(store().list_cases(scope)),
              nlohmann_text(Json::parse(nlohmann_text(cases))));
  }
}

// The deadline answers read the cases one record at a time and without their entries; they
// must come out as the rules give them over the whole list of full records.
TEST_F(ListIdentityTest, DeadlineAnswersOverTheWholeLedger) {
  std::size_t events = 0, conflicts = 0, problems = 0;
  for (const std::string user : {"fa", "fb", "root"}) {
    const Json cases = Json::parse(nlohmann_text(reference_list(store(), scopes_[user])));

    Answer ics = get("/api/calendar.ics", tokens_[user]);
    ASSERT_EQ(ics.status, 200) << user;
    const std::size_t stamp_at = ics.body.find("DTSTAMP:");
    ASSERT_NE(stamp_at, std::string::npos) << user;
    const std::string stamp = ics.body.substr(stamp_at + 8, 16);
    const std::vector<ical::Event> expected_events = calendar_feed::events_of(cases);
    EXPECT_TRUE(ics.body == ical::calendar(expected_events, stamp)) << user;
    events += expected_events.size();

    const Json expected_conflicts = hearing_conflicts(cases, local_today());
    expect_identical(user, "/api/hearing-conflicts", ok({{"conflicts", expected_conflicts}}));
    conflicts += expected_conflicts.size();

    const Json expected_problems = date_problems(cases);
    expect_identical(user, "/api/cases/date-problems", ok({{"items", expected_problems}}));
    problems += expected_problems.size();
  }
  // The fixture gives each rule something to find.
  EXPECT_GT(events, 0u);
  EXPECT_GT(conflicts, 0u);
  EXPECT_GT(problems, 0u);
}

}  // namespace
}  // namespace qelvan::api::testing
