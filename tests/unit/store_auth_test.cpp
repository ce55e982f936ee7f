// The sign-in check and its lock-out, with the clock fixed so no test waits.
#include <thread>

#include "store_test_support.hpp"

namespace qelvan {
namespace {

// Expected message for the failure that sets the lock.
const char* const LOCKED_NOW = "连续失败次数过多，账号已锁定 5 分钟";

// Expected message for an attempt refused while locked; seconds is the remaining wait.
std::string wait_message(int seconds) {
  return "登录失败次数过多，账号已锁定，请 " + std::to_string(seconds) + " 秒后再试";
}

class StoreAuthTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The clock stays fixed, so lock times and remaining waits are exact. advance_clock moves it
    // forward.
    fix_clock("2025-06-01 09:00:00");
    user_id = store->create_user("amy", "right-password", "handler", std::string("t_1"))["id"];
  }

  // Outcome of one attempt: "ok", "null" or the validation message.
  std::string attempt(const std::string& username, const std::string& password) {
    // Only ValidationError is turned into text. Any other exception escapes and fails the test.
    try {
      return store->authenticate(username, password).is_null() ? "null" : "ok";
    } catch (const ValidationError& error) {
      return error.what();
    }
  }

  // The "<absent>" default tells a missing setting apart from one stored as an empty string.
  std::string setting(const std::string& key) { return get_setting(*conn, key, "<absent>"); }

  // Counts auth.locked audit rows whose detail is the username, i.e. how many times that name was
  // locked.
  int locked_audits(const std::string& username) {
    return store->_one("SELECT COUNT(*) AS n FROM audit_logs WHERE action = 'auth.locked' AND "
                       "detail = ?",
                       {username})["n"];
  }

  std::string user_id;
};

TEST_F(StoreAuthTest, SuccessReturnsTheSignedInUserAndRecordsTheTime) {
  Json signed_in = store->authenticate("amy", "right-password");
  ASSERT_FALSE(signed_in.is_null());
  EXPECT_FALSE(signed_in.contains("password_hash"));
  EXPECT_FALSE(signed_in.contains("salt"));
  EXPECT_EQ(signed_in["last_login_at"], "") << "the value from before this sign-in";
  // The stored last_login_at is the fixed clock time of this sign-in.
  EXPECT_EQ(store->list_users()[0]["last_login_at"], "2025-06-01T09:00:00");
  // After a success, the counter is written as "0" and the lock as empty, rather than being
  // deleted.
  EXPECT_EQ(setting("fail:amy"), "0");
  EXPECT_EQ(setting("lock:amy"), "");
}

TEST_F(StoreAuthTest, FourFailuresThenSuccessResetsTheCount) {
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(attempt("amy", "wrong"), "null");
    // Each wrong password adds one to the fail:amy setting.
    EXPECT_EQ(setting("fail:amy"), std::to_string(i));
  }
  EXPECT_EQ(attempt("amy", "right-password"), "ok");
  EXPECT_EQ(setting("fail:amy"), "0");
}

TEST_F(StoreAuthTest, FifthFailureLocksForThreeHundredSeconds) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(attempt("amy", "wrong"), "null");
  EXPECT_EQ(attempt("amy", "wrong"), LOCKED_NOW);
  // Setting the lock resets the counter to 0. lock:amy holds the unlock instant in epoch seconds.
  EXPECT_EQ(setting("fail:amy"), "0");
  double lock_until = std::stod(setting("lock:amy"));
  EXPECT_DOUBLE_EQ(lock_until, clock::epoch_seconds() + 300);
  EXPECT_EQ(locked_audits("amy"), 1);

  // Advances add up: 0.5 s leaves 299.5 s, shown as 300; another 100 s leaves 199.5, shown as 200;
  // another 199.2 s leaves 0.3, shown as 1. So the wait is rounded up to whole seconds.
  struct Step {
    double advance;
    const char* password;
    std::string outcome;
  } steps[] = {
      {0.5, "right-password", wait_message(300)},  // right password refused while locked
      {100, "wrong", wait_message(200)},
      {199.2, "wrong", wait_message(1)},          // 0.3 s left
  };
  for (const auto& step : steps) {
    advance_clock(step.advance);
    EXPECT_EQ(attempt("amy", step.password), step.outcome);
  }
  EXPECT_EQ(setting("fail:amy"), "0") << "attempts while locked are not counted";
  EXPECT_EQ(locked_audits("amy"), 1);

  // This brings the total advance to 300 s, so counting starts again from zero and five more
  // failures lock again.
  advance_clock(0.3);  // the lock instant has passed
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(attempt("amy", "wrong"), "null") << i;
  EXPECT_EQ(attempt("amy", "wrong"), LOCKED_NOW);
  // The second lock writes a second audit row.
  EXPECT_EQ(locked_audits("amy"), 2);
}

TEST_F(StoreAuthTest, LockSurvivesARestart) {
  for (int i = 0; i < 5; ++i) attempt("amy", "wrong");
  advance_clock(10);
  // The lock lives in the settings table, so a new Store on the same file still refuses 10 s
  // later.
  Store restarted(connect(db_path));
  EXPECT_THROW(restarted.authenticate("amy", "right-password"), ValidationError);
}

TEST_F(StoreAuthTest, UnknownUsernamesAreCountedAndLockedAlike) {
  // The counter is keyed by the name alone, so names without a user reach the lock after the same
  // number of failures.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("ghost", "x"), "null");
  EXPECT_EQ(attempt("ghost", "x"), LOCKED_NOW);
  // The clock has not moved since the lock, so the full 300 s remain.
  EXPECT_EQ(attempt("ghost", "x"), wait_message(300)) << "remaining exactly 300 s";
  EXPECT_EQ(attempt("amy", "right-password"), "ok") << "locks are per username";
}

TEST_F(StoreAuthTest, InactiveUserCannotSignInAndCountsTowardTheLock) {
  // A disabled user gets null, and the attempt counts as a failure like a wrong password.
  store->update_user(user_id, {{"status", "disabled"}});
  EXPECT_EQ(attempt("amy", "right-password"), "null");
  EXPECT_EQ(setting("fail:amy"), "1");
}

TEST_F(StoreAuthTest, UnreadableLockValueDoesNotBlock) {
  // A non-numeric lock value is ignored.
  set_setting(*conn, "lock:amy", "soon");
  EXPECT_EQ(attempt("amy", "right-password"), "ok");
  // A non-numeric counter is read as zero, so the next failure writes 1.
  set_setting(*conn, "fail:amy", "many");
  EXPECT_EQ(attempt("amy", "wrong"), "null");
  EXPECT_EQ(setting("fail:amy"), "1");
}

TEST_F(StoreAuthTest, LockFarAheadShowsTheCappedWait) {
  // A lock far in the future still reports a wait of at most 300 s.
  set_setting(*conn, "lock:amy", "1e300");
  EXPECT_EQ(attempt("amy", "right-password"), wait_message(300));
}

TEST_F(StoreAuthTest, OverlongUsernameStoresNothing) {
  std::string long_name(65, 'x');
  // Names over 64 characters create no fail: or lock: settings, so even six failures never lock.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(attempt(long_name, "x"), "null");
  EXPECT_EQ(setting("fail:" + long_name), "<absent>");
  EXPECT_EQ(setting("lock:" + long_name), "<absent>");
  std::string longest(64, 'y');
  EXPECT_EQ(attempt(longest, "x"), "null");
  EXPECT_EQ(setting("fail:" + longest), "1") << "64 characters are still an ordinary name";
}

TEST_F(StoreAuthTest, ParallelWrongPasswordsStopAtTheLock) {
  constexpr int ATTEMPTS = 16;
  std::vector<std::string> outcomes(ATTEMPTS);
  std::vector<std::thread> threads;
  for (int i = 0; i < ATTEMPTS; ++i) {
    // All 16 attempts race on the same name. Each thread writes only its own slot, so the vector
    // needs no lock.
    threads.emplace_back([&, i] { outcomes[i] = attempt("amy", "wrong"); });
  }
  for (auto& t : threads) t.join();
  int checked = 0;
  for (const auto& outcome : outcomes) {
    // Only attempts that were counted return null or the locking message; the rest meet the lock
    // and get the wait message.
    if (outcome == "null" || outcome == LOCKED_NOW) ++checked;
  }
  EXPECT_EQ(checked, Store::LOCK_FAILS) << "attempts after the fifth failure meet the lock";
  EXPECT_EQ(locked_audits("amy"), 1);
}

}  // namespace
}  // namespace qelvan
