#include "app/store/seed.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/rules/board.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/db.hpp"
#include "app/platform/files.hpp"
#include "app/store/store.hpp"
#include "tests/owner_only_check.hpp"

namespace qelvan {
namespace {

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
using qelvan::testing::running_under_wine;
#else
constexpr const char* kLineEnd = "\n";
#endif
using qelvan::testing::owner_only;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

const std::vector<std::string> kSeededAccounts = {"admin", "manager", "user1", "user2"};

class SeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::set_fixed_local("2026-02-20 09:30:00");
    saved_env_ = std::getenv(INITIAL_PASSWORD_ENV) ? std::optional<std::string>(std::getenv(INITIAL_PASSWORD_ENV))
                                                     : std::nullopt;
    ::unsetenv(INITIAL_PASSWORD_ENV);
    char pattern[] = "/tmp/qelvan-seed-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    open_database("qelvan.db");
  }

  void TearDown() override {
    store_.reset();
    conn_.reset();
    files::remove_tree_quietly(dir_);
    if (saved_env_) ::setenv(INITIAL_PASSWORD_ENV, saved_env_->c_str(), 1);
    else ::unsetenv(INITIAL_PASSWORD_ENV);
    clock::set_fixed(std::nullopt);
  }

  void open_database(const std::string& name) {
    store_.reset();
    conn_ = connect(dir_ + "/data/" + name);
    init_db(*conn_);
    store_ = std::make_unique<Store>(conn_);
  }

  BootstrapResult run() { return bootstrap(conn_, dir_); }

  std::string password_file() const { return initial_password_path(dir_); }

  std::string file_password() const {
    std::string text = files::read_all(password_file());
    auto end = text.find_last_not_of("\r\n");
    auto start = text.rfind('\n', end);
    return text.substr(start + 1, end - start);
  }

  std::string default_tenant_id() const {
    for (const auto& t : store_->list_tenants()) {
      if (t["code"] == "DEFAULT") return t["id"].get<std::string>();
    }
    return "";
  }

  Json bootstrap_audit_rows() const {
    return store_->_rows("SELECT * FROM audit_logs WHERE action = 'system.bootstrap' ORDER BY created_at");
  }

  std::string dir_;
  std::shared_ptr<Connection> conn_;
  std::unique_ptr<Store> store_;
  std::optional<std::string> saved_env_;
};

TEST_F(SeedTest, FirstRunCreatesEverythingAndAuditsIt) {
  BootstrapResult result = run();
  EXPECT_EQ(result.summary.json().dump(), R"({"super":true,"tenant":true,"users":3,"cases":5})");

  std::string tenant_id = default_tenant_id();
  Json tenant = store_->get_tenant(tenant_id);
  EXPECT_EQ(tenant["name"], "默认机构（示例）");
  EXPECT_EQ(tenant["phone"], "13800000000");
  EXPECT_FALSE(tenant["contact"].get<std::string>().empty());

  Json audits = bootstrap_audit_rows();
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0]["detail"], "初始化完成:{'super': True, 'tenant': True, 'users': 3, 'cases': 5}");
  EXPECT_EQ(audits[0]["tenant_id"], tenant_id);
  EXPECT_EQ(audits[0]["user_id"], "");
  EXPECT_EQ(audits[0]["entity"], "");

  Json admin = store_->get_user_by_username("admin");
  EXPECT_EQ(admin["role"], "super_admin");
  EXPECT_TRUE(admin["tenant_id"].is_null());
  EXPECT_EQ(admin["display_name"], "平台管理员");

  struct Expected {
    const char* username;
    const char* role;
    const char* display;
  };
  for (const Expected& e : {Expected{"manager", "tenant_admin", "机构管理员"},
                            Expected{"user1", "handler", "经办人-陈志远"},
                            Expected{"user2", "handler", "经办人-林晓雯"}}) {
    Json user = store_->get_user_by_username(e.username);
    EXPECT_EQ(user["role"], e.role) << e.username;
    EXPECT_EQ(user["display_name"], e.display) << e.username;
    EXPECT_EQ(user["tenant_id"], tenant_id) << e.username;
  }
}

TEST_F(SeedTest, GeneratedPasswordIsWrittenOnceOwnerOnlyAndOpensAllFourAccounts) {
  BootstrapResult result = run();
  ASSERT_TRUE(result.initial_password_file.has_value());
  EXPECT_EQ(*result.initial_password_file, password_file());

#ifdef _WIN32
  if (running_under_wine()) {
    std::printf("(Wine keeps no file ACLs: the owner-only DACL is checked on Windows only)\n");
  } else {
    EXPECT_TRUE(owner_only(password_file()));
  }
#else
  EXPECT_TRUE(owner_only(password_file()));
#endif

  std::string password = file_password();
  // Four lines, each (the last too) ending with the platform's line ending and nothing else.
  const std::string text = files::read_all(password_file());
  const std::string end_of_line = kLineEnd;
  EXPECT_EQ(occurrences(text, end_of_line), 4u);
  EXPECT_EQ(occurrences(text, "\n"), 4u);
  EXPECT_EQ(occurrences(text, "\r"), end_of_line == "\r\n" ? 4u : 0u);
  EXPECT_TRUE(text.ends_with(end_of_line + password + end_of_line));
  EXPECT_NE(result.notice().find(password_file()), std::string::npos);
  EXPECT_EQ(result.notice().find(password), std::string::npos);

  for (const auto& username : kSeededAccounts) {
    EXPECT_EQ(store_->get_user_by_username(username)["must_change_password"], 1) << username;
    Json signed_in = store_->authenticate(username, password);
    ASSERT_FALSE(signed_in.is_null()) << username;
    EXPECT_FALSE(signed_in.contains("password_hash"));
  }

  const std::string before = files::read_all(password_file());
  BootstrapResult second = run();
  EXPECT_FALSE(second.initial_password_file.has_value());
  EXPECT_EQ(second.notice(), "");
  EXPECT_EQ(files::read_all(password_file()), before);
}

TEST_F(SeedTest, SecondRunAddsNothingButTheAuditRow) {
  run();
  const auto users = store_->list_users().size();
  const auto tenants = store_->list_tenants().size();
  const auto cases = store_->list_cases().size();
  const auto payments = store_->list_payments().size();

  BootstrapResult second = run();
  EXPECT_EQ(second.summary.json().dump(), R"({"super":false,"tenant":false,"users":0,"cases":0})");
  EXPECT_EQ(store_->list_users().size(), users);
  EXPECT_EQ(store_->list_tenants().size(), tenants);
  EXPECT_EQ(store_->list_cases().size(), cases);
  EXPECT_EQ(store_->list_payments().size(), payments);

  Json audits = bootstrap_audit_rows();
  ASSERT_EQ(audits.size(), 2u);
  int quiet_runs = 0;
  for (const auto& a : audits) {
    quiet_runs += a["detail"] == "初始化完成:{'super': False, 'tenant': False, 'users': 0, 'cases': 0}" ? 1 : 0;
    EXPECT_EQ(a["tenant_id"], default_tenant_id());
  }
  EXPECT_EQ(quiet_runs, 1);
}

TEST_F(SeedTest, DemonstrationFiguresOnTheirOwnDay) {
  run();
  const Scope scope = default_tenant_id();
  Json cases = store_->list_cases(scope);

  std::vector<std::string> order;
  for (const auto& c : cases) order.push_back(c["caseNo"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"ZC-2026-021", "ZC-2025-092", "ZC-2026-018", "ZC-2026-017", "ZC-2026-005"}));

  Json dashboard = dashboard_payload(cases, Json::object(), local_today());
  struct ExpectedAlert {
    const char* case_no;
    const char* kind;
    const char* level;
    int sort_key;
  };
  const std::vector<ExpectedAlert> expected = {
      {"ZC-2026-021", "limit", "warn", -76},  {"ZC-2025-092", "limit", "warn", -51},
      {"ZC-2026-018", "overdue", "danger", -5}, {"ZC-2026-017", "today", "warn", 0},
      {"ZC-2026-017", "hearing", "danger", 1}, {"ZC-2026-021", "soon", "warn", 3},
      {"ZC-2026-018", "hearing", "warn", 7},
  };
  const Json& alerts = dashboard["alerts"];
  ASSERT_EQ(alerts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(alerts[i]["caseNo"], expected[i].case_no);
    EXPECT_EQ(alerts[i]["kind"], expected[i].kind);
    EXPECT_EQ(alerts[i]["level"], expected[i].level);
    EXPECT_EQ(alerts[i]["sortKey"], expected[i].sort_key);
  }
  EXPECT_EQ(alerts[0]["title"], "诉讼时效仅剩 24 天");
  EXPECT_EQ(alerts[2]["title"], "待办逾期 5 天");
  EXPECT_EQ(alerts[2]["detail"], "提交货损鉴定报告及运费凭证");
  EXPECT_EQ(alerts[4]["detail"], "深圳市南山区人民法院 · (2026)粤0305民初8842号");
  EXPECT_EQ(alerts[0]["date"], _d(24));

  const Json& stats = dashboard["stats"];
  EXPECT_EQ(stats["total"], 5);
  EXPECT_EQ(stats["open"], 4);
  EXPECT_EQ(stats["openAmt"], 3022000.0);
  EXPECT_EQ(stats["paidAll"], 800000.0);
  EXPECT_EQ(stats["targetAll"], 3172000.0);
  EXPECT_EQ(stats["expenseAll"], 2380.0);
  EXPECT_EQ(stats["netRecovered"], 797620.0);
  EXPECT_NEAR(stats["rate"].get<double>(), 25.22, 0.005);
  EXPECT_EQ(stats["risk"], 1);
  EXPECT_EQ(stats["riskCount"], 7);
  EXPECT_EQ(stats["overdue"], 1);
  EXPECT_EQ(stats["payCount"], 3);

  auto by_no = [&](const std::string& case_no) {
    for (const auto& c : cases) {
      if (c["caseNo"] == case_no) return c;
    }
    return Json();
  };
  Json enforcement = by_no("ZC-2025-092");
  EXPECT_EQ(enforcement["paidSum"], 650000.0);
  EXPECT_NEAR(enforcement["rate"].get<double>(), 38.69, 0.005);
  ASSERT_EQ(enforcement["followUps"].size(), 1u);
  EXPECT_EQ(enforcement["followUps"][0]["operator"], "赵国栋");
  EXPECT_EQ(enforcement["owner"], "赵国栋");
  EXPECT_EQ(by_no("ZC-2026-005")["rate"].get<double>(), 100.0);
  EXPECT_EQ(by_no("ZC-2026-018")["followUps"][0]["operator"], by_no("ZC-2026-018")["owner"]);
  EXPECT_EQ(by_no("ZC-2026-017")["expenseSum"], 2380.0);
  EXPECT_EQ(by_no("ZC-2026-021")["courtCaseNo"], "");
  EXPECT_EQ(by_no("ZC-2026-021")["hearingDate"], "");
  EXPECT_EQ(by_no("ZC-2026-021")["createdBy"], "seed");
  EXPECT_EQ(by_no("ZC-2026-018")["payDate"], _d(-320));

  // The handlers behind user1 and user2 are the owners of their cases.
  EXPECT_EQ("经办人-" + by_no("ZC-2026-018")["owner"].get<std::string>(),
            store_->get_user_by_username("user1")["display_name"]);
  EXPECT_EQ("经办人-" + by_no("ZC-2026-017")["owner"].get<std::string>(),
            store_->get_user_by_username("user2")["display_name"]);
}

TEST_F(SeedTest, EnvironmentPasswordIsUsedAndNoFileIsWritten) {
  ::setenv(INITIAL_PASSWORD_ENV, "演示-Passw0rd", 1);
  BootstrapResult result = run();
  EXPECT_FALSE(result.initial_password_file.has_value());
  EXPECT_FALSE(files::exists(password_file()));
  for (const auto& username : kSeededAccounts) {
    EXPECT_EQ(store_->get_user_by_username(username)["must_change_password"], 1) << username;
    EXPECT_FALSE(store_->authenticate(username, "演示-Passw0rd").is_null()) << username;
  }
}

TEST_F(SeedTest, TooShortEnvironmentPasswordStopsBeforeAnythingIsWritten) {
  ::setenv(INITIAL_PASSWORD_ENV, "short7!", 1);
  try {
    run();
    FAIL() << "expected InitialPasswordError";
  } catch (const InitialPasswordError& e) {
    EXPECT_NE(std::string(e.what()).find("QELVAN_INITIAL_PASSWORD"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("8 个字符"), std::string::npos);
  }
  EXPECT_TRUE(store_->list_users().empty());
  EXPECT_TRUE(store_->list_tenants().empty());
  EXPECT_FALSE(files::exists(password_file()));

  // Eight characters, counted as characters, not bytes.
  ::setenv(INITIAL_PASSWORD_ENV, "初始密码初始密码", 1);
  EXPECT_EQ(run().summary.users, 3);
}

TEST_F(SeedTest, EmptyEnvironmentPasswordReadsAsUnset) {
  ::setenv(INITIAL_PASSWORD_ENV, "", 1);
  BootstrapResult result = run();
  EXPECT_EQ(result.summary.users, 3);
  EXPECT_EQ(result.initial_password_file, password_file());
  EXPECT_FALSE(store_->authenticate("user2", file_password()).is_null());
}

TEST_F(SeedTest, AnExistingPasswordFileIsReusedForANewDatabase) {
  run();
  const std::string before = files::read_all(password_file());
  const std::string password = file_password();

  open_database("fresh.db");
  BootstrapResult result = run();
  EXPECT_TRUE(result.summary.super);
  EXPECT_EQ(files::read_all(password_file()), before);
  EXPECT_EQ(result.initial_password_file, password_file());
  EXPECT_FALSE(store_->authenticate("user2", password).is_null());
}

TEST_F(SeedTest, AnUnusablePasswordFileIsReportedNotReplaced) {
  files::write_all(password_file(), "# 只有注释\nabc\n");
  EXPECT_THROW(run(), InitialPasswordError);
  EXPECT_EQ(files::read_all(password_file()), "# 只有注释\nabc\n");
}

TEST_F(SeedTest, RenamedDefaultTenantGetsANewOneWhileAccountsStay) {
  run();
  const std::string old_id = default_tenant_id();
  store_->update_tenant(old_id, Json{{"code", "RENAMED"}});

  BootstrapResult result = run();
  EXPECT_TRUE(result.summary.tenant);
  EXPECT_EQ(result.summary.users, 0);
  EXPECT_EQ(result.summary.cases, 0);
  const std::string new_id = default_tenant_id();
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(store_->get_user_by_username("user1")["tenant_id"], old_id);
  EXPECT_TRUE(store_->list_cases(Scope(new_id)).empty());
  EXPECT_EQ(bootstrap_audit_rows().back()["tenant_id"], new_id);
}

TEST_F(SeedTest, ACaseInAnyTenantPreventsTheDemonstrationCases) {
  Json other = store_->create_tenant("OTHER", "其他机构");
  store_->create_case(Json{{"caseNo", "X-1"}, {"insured", "某公司"}, {"recoverTarget", 10}}, other["id"]);
  BootstrapResult result = run();
  EXPECT_EQ(result.summary.cases, 0);
  EXPECT_EQ(result.summary.users, 3);
  EXPECT_TRUE(store_->list_cases(Scope(default_tenant_id())).empty());
  EXPECT_TRUE(store_->list_payments().empty());
}

TEST_F(SeedTest, AnExistingUser1IsLeftAloneAndNotCounted) {
  Json other = store_->create_tenant("OTHER", "其他机构");
  store_->create_user("user1", "someone-else-pw", "manager", other["id"].get<std::string>(), "别人");
  BootstrapResult result = run();
  EXPECT_EQ(result.summary.users, 2);
  Json user1 = store_->get_user_by_username("user1");
  EXPECT_EQ(user1["display_name"], "别人");
  EXPECT_EQ(user1["role"], "manager");
  EXPECT_EQ(user1["must_change_password"], 0);
}

TEST(BootstrapSummary, Rendering) {
  BootstrapSummary summary;
  EXPECT_EQ(summary.render(), "{'super': False, 'tenant': False, 'users': 0, 'cases': 0}");
  summary = {true, false, 2, 5};
  EXPECT_EQ(summary.render(), "{'super': True, 'tenant': False, 'users': 2, 'cases': 5}");
}

TEST(DayOffset, CountsFromTheClocksLocalDate) {
  clock::set_fixed_local("2026-01-01 00:10:00");
  EXPECT_EQ(_d(0), "2026-01-01");
  EXPECT_EQ(_d(-1), "2025-12-31");
  EXPECT_EQ(_d(59), "2026-03-01");
  clock::set_fixed(std::nullopt);
}

}  // namespace
}  // namespace qelvan
