// Sign-in, sessions and their headers, the guards, the current user and the password change.
#include <gtest/gtest.h>

#include <chrono>

#include "api_fixture.hpp"
#include "app/api/call.hpp"
#include "app/api/sessions.hpp"
#include "app/api/state.hpp"
#include "app/platform/clock.hpp"

namespace qelvan::api::testing {
namespace {

// Each test starts with one institution, "T1", and the handler "alice" in it; user_id_ keeps her
// id so answers and audit rows can be matched against it.
class SessionTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    tenant_ = make_tenant("T1");
    user_id_ = make_user("alice", "handler", tenant_);
  }

  // Passes an empty token, so only the headers given here decide which session, if any, the
  // request is read under; the "nothing" case below relies on that.
  Answer me_with(httplib::Headers headers) { return get("/api/me", "", std::move(headers)); }

  std::string tenant_;
  std::string user_id_;
};

TEST_F(SessionTest, SignInAnswersTokenPublicUserAndFlagInOrder) {
  // The name is padded with ASCII blanks and an ideographic space (U+3000), yet alice is found, so
  // both kinds of blank are trimmed from it.
  Answer answer = post("/api/login", {{"username", "  alice\u3000"}, {"password", PASSWORD}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  std::vector<std::string> keys;
  for (const auto& item : answer.json.items()) keys.push_back(item.key());
  // Alphabetical order would put mustChangePassword first, so this checks the order in which the
  // answer writes its keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "token", "user", "mustChangePassword"}));
  EXPECT_TRUE(lower_hex(answer.json["token"].get<std::string>(), 64));
  const Json& user = answer.json["user"];
  EXPECT_EQ(user["id"], user_id_);
  EXPECT_EQ(user["username"], "alice");
  EXPECT_EQ(user["tenantId"], tenant_);
  EXPECT_EQ(user["lastLoginAt"], "");  // the first sign-in: the time before it
  EXPECT_FALSE(user.contains("password_hash"));
  EXPECT_FALSE(user.contains("salt"));
  EXPECT_EQ(answer.json["mustChangePassword"], false);

  // A successful sign-in is audited with alice as both the acting user and the entity, within her
  // institution.
  Json row = last_audit("auth.login");
  EXPECT_EQ(row["user_id"], user_id_);
  EXPECT_EQ(row["entity"], "user");
  EXPECT_EQ(row["entity_id"], user_id_);
  EXPECT_EQ(row["tenant_id"], tenant_);
}

TEST_F(SessionTest, SignInFailures) {
  struct Case {
    Json body;
    int status;
    std::string error;
  };
  // Missing, blank or non-string fields give 400 and one message; a wrong password and an unknown
  // name share one 401 message, so the answer does not show whether the name exists.
  const std::vector<Case> cases = {
      {Json::object(), 400, "请输入用户名和密码"},
      {{{"username", "alice"}}, 400, "请输入用户名和密码"},
      {{{"username", "   "}, {"password", PASSWORD}}, 400, "请输入用户名和密码"},
      {{{"username", false}, {"password", PASSWORD}}, 400, "请输入用户名和密码"},
      {{{"username", "alice"}, {"password", nullptr}}, 400, "请输入用户名和密码"},
      {{{"username", "alice"}, {"password", "wrong-password"}}, 401, "用户名或密码错误"},
      // Blanks around the password belong to it.
      {{{"username", "alice"}, {"password", " " + PASSWORD}}, 401, "用户名或密码错误"},
      {{{"username", "nobody"}, {"password", PASSWORD}}, 401, "用户名或密码错误"},
  };
  for (const Case& c : cases) {
    Answer answer = post("/api/login", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body.dump();
    EXPECT_EQ(answer.json["ok"], false);
    EXPECT_EQ(answer.error(), c.error) << c.body.dump();
  }
  // Only the three 401 cases are audited and the 400 refusals write no row; the last case names no
  // account, so its row has neither a user nor an institution.
  Json failed = last_audit("auth.login_failed");
  EXPECT_EQ(failed["user_id"], "");
  EXPECT_EQ(failed["tenant_id"], "");
  EXPECT_EQ(audit_rows("auth.login_failed").size(), 3u);
  // An empty body is not a JSON object and gets 422, while {} above is an object and gets the 400
  // for missing fields.
  EXPECT_EQ(post_text("/api/login", "", "application/json").status, 422);
}

// A disabled account gets the same message as a wrong password, so sign-in does not reveal the
// account's status.
TEST_F(SessionTest, InactiveAccountCannotSignIn) {
  store().update_user(user_id_, {{"status", "disabled"}});
  Answer answer = post("/api/login", {{"username", "alice"}, {"password", PASSWORD}});
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.error(), "用户名或密码错误");
}

TEST_F(SessionTest, TokenHeaderRules) {
  std::string token = sign_in("alice");
  std::string other = sign_in("alice");
  EXPECT_NE(token, other);  // every sign-in opens its own session

  struct Case {
    std::string label;
    httplib::Headers headers;
    int status;
  };
  // Only "Bearer" with a capital B counts, and blanks around the token are trimmed; a lower-case
  // or blank bearer is ignored and X-Session is read instead; a filled Bearer that matches no
  // session is refused even beside a good X-Session.
  const std::vector<Case> cases = {
      {"bearer", {{"Authorization", "Bearer " + token}}, 200},
      {"second session", {{"Authorization", "Bearer " + other}}, 200},
      {"bearer with blanks", {{"Authorization", "Bearer    " + token + "   "}}, 200},
      {"x-session", {{"X-Session", "  " + token + " "}}, 200},
      {"lower-case scheme falls back to x-session",
       {{"Authorization", "bearer " + token}, {"X-Session", other}},
       200},
      {"lower-case scheme alone", {{"Authorization", "bearer " + token}}, 401},
      {"blank bearer falls back to x-session",
       {{"Authorization", "Bearer    "}, {"X-Session", token}},
       200},
      {"wrong bearer wins over good x-session",
       {{"Authorization", "Bearer " + std::string(64, 'a')}, {"X-Session", token}},
       401},
      {"other scheme", {{"Authorization", "Basic " + token}}, 401},
      {"nothing", {}, 401},
  };
  for (const Case& c : cases) {
    Answer answer = me_with(c.headers);
    EXPECT_EQ(answer.status, c.status) << c.label;
    if (c.status == 401) {
      EXPECT_EQ(answer.error(), "未登录或会话已过期") << c.label;
    }
  }
}

// 08:00:00 plus twelve hours is 20:00:00, and that second still passes; 20:00:01 is the first one
// refused, so the bound is inclusive.
TEST_F(SessionTest, SessionExpiresTwelveHoursAfterSignIn) {
  clock::set_fixed_local("2026-03-01 08:00:00");
  std::string token = sign_in("alice");
  clock::set_fixed_local("2026-03-01 19:59:59");
  EXPECT_EQ(get("/api/me", token).status, 200);  // use does not extend it
  clock::set_fixed_local("2026-03-01 20:00:00");
  EXPECT_EQ(get("/api/me", token).status, 200);
  clock::set_fixed_local("2026-03-01 20:00:01");
  // Counted just before the lookup that finds the session expired; the drop of one shows that the
  // lookup itself deletes it.
  std::size_t before = state().sessions.size();
  EXPECT_EQ(get("/api/me", token).status, 401);
  EXPECT_EQ(state().sessions.size(), before - 1);  // removed by the lookup
  // Moving the clock back inside the twelve hours does not revive the session, since it was
  // deleted.
  clock::set_fixed_local("2026-03-01 12:00:00");
  EXPECT_EQ(get("/api/me", token).status, 401);
}

// X-Session does not sign out; with no token or an unknown one, logout still answers 200; a real
// sign-out ends the session and writes no audit row.
TEST_F(SessionTest, SignOutOnlyThroughAuthorizationHeader) {
  std::string token = sign_in("alice");
  EXPECT_EQ(send("POST", "/api/logout", "", "", {{"X-Session", token}}).status, 200);
  EXPECT_EQ(get("/api/me", token).status, 200);
  EXPECT_EQ(send("POST", "/api/logout", "", "", {}).json, Json({{"ok", true}}));
  EXPECT_EQ(send("POST", "/api/logout", "", "", {{"Authorization", "Bearer unknown"}}).status, 200);
  std::size_t audits = store().audit_logs(std::nullopt, -1).size();
  EXPECT_EQ(send("POST", "/api/logout", "", "", {{"Authorization", "Bearer " + token}}).status,
            200);
  EXPECT_EQ(get("/api/me", token).status, 401);
  EXPECT_EQ(store().audit_logs(std::nullopt, -1).size(), audits);
}

// The account is changed in the store directly, and /api/me keeps answering with the user as it
// was read at sign-in.
TEST_F(SessionTest, MeReportsTheSnapshotTakenAtSignIn) {
  std::string token = sign_in("alice");
  store().update_user(
      user_id_, {{"role", "tenant_admin"}, {"display_name", "新名字"}, {"status", "disabled"}});
  Answer answer = get("/api/me", token);
  ASSERT_EQ(answer.status, 200);  // a change made beside the user endpoints ends nothing
  std::vector<std::string> keys;
  for (const auto& item : answer.json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "user", "mustChangePassword", "roles"}));
  EXPECT_EQ(answer.json["user"]["role"], "handler");
  // The display name as it was at sign-in, not the one just stored.
  EXPECT_EQ(answer.json["user"]["displayName"], "alice的名字");
  EXPECT_EQ(answer.json["roles"].size(), 4u);
}

TEST_F(SessionTest, AdminGuard) {
  make_user("boss", "manager", tenant_);
  make_user("chief", "tenant_admin", tenant_);
  std::string manager = sign_in("boss");
  std::string admin = sign_in("chief");
  // No administrator route is served yet, so the guard is checked directly.
  httplib::Request req;
  httplib::Response res;
  // Looks the token up in the session table, builds a Call carrying that session's user, or none
  // for an empty token, and runs need_admin; a thrown Refusal is returned, and passing is reported
  // as 200 with an empty message.
  auto guard_status = [&](const std::string& token) {
    auto session = token.empty() ? std::nullopt : state().sessions.get_session(token);
    Call call{state(), req, res, Json(), std::nullopt, session ? session->user : nullptr};
    try {
      need_admin(call);
      return Refusal{"", 200};
    } catch (const Refusal& refusal) {
      return refusal;
    }
  };
  // A manager is signed in but not an administrator, so 403; a tenant administrator passes; no
  // user at all gives 401.
  Refusal refused = guard_status(manager);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.message, "需要管理员权限");
  EXPECT_EQ(guard_status(admin).status, 200);
  EXPECT_EQ(guard_status("").status, 401);
}

TEST_F(SessionTest, ScopeOfEachRole) {
  // nullopt means no institution filter; a platform administrator gets it even when the account
  // carries a tenant id.
  EXPECT_EQ(scope({{"role", "super_admin"}, {"tenant_id", nullptr}}), std::nullopt);
  EXPECT_EQ(scope({{"role", "super_admin"}, {"tenant_id", "t_1"}}), std::nullopt);
  for (const char* role : {"tenant_admin", "manager", "handler"}) {
    EXPECT_EQ(scope({{"role", role}, {"tenant_id", "t_1"}}), std::optional<std::string>("t_1"));
  }
  // An account below the platform administrator never sees all institutions.
  EXPECT_EQ(scope({{"role", "handler"}, {"tenant_id", nullptr}}), std::optional<std::string>(""));
}

TEST_F(SessionTest, PasswordChange) {
  std::string token = sign_in("alice");
  EXPECT_EQ(post("/api/change-password", {{"old", PASSWORD}, {"new", "短密码1234567"}}, "").status,
            401);
  // Six characters but eighteen bytes in UTF-8: too short by characters though long enough by
  // bytes, so the rule counts characters.
  Answer short_password =
      post("/api/change-password", {{"old", PASSWORD}, {"new", "七个字符的密"}}, token);
  EXPECT_EQ(short_password.status, 400);
  EXPECT_EQ(short_password.error(), "新密码至少 8 位");
  // Eight Chinese characters are eight characters, however many bytes.
  Answer changed =
      post("/api/change-password", {{"old", PASSWORD}, {"new", "八个汉字的新密码"}}, token);
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.json, Json({{"ok", true}}));
  EXPECT_EQ(last_audit("auth.change_password")["entity_id"], user_id_);
  EXPECT_EQ(get("/api/me", token).status, 200);  // the session stays
  // The old password no longer opens a session, and the new one does.
  EXPECT_EQ(post("/api/login", {{"username", "alice"}, {"password", PASSWORD}}).status, 401);
  sign_in("alice", "八个汉字的新密码");
}

TEST_F(SessionTest, MustChangeFlagStaysAsAtSignInAfterChange) {
  // The last argument creates bob with the must-change flag set, as his sign-in answer then shows.
  store().create_user("bob", PASSWORD, "handler", tenant_, "", true);
  Answer login = post("/api/login", {{"username", "bob"}, {"password", PASSWORD}});
  ASSERT_EQ(login.json["mustChangePassword"], true);
  std::string token = login.json["token"];
  ASSERT_EQ(
      post("/api/change-password", {{"old", PASSWORD}, {"new", "another-password"}}, token).status,
      200);
  // The session keeps the flag it was opened with, while the stored row already says 0.
  EXPECT_EQ(get("/api/me", token).json["mustChangePassword"], true);
  EXPECT_EQ(store().get_user_by_username("bob")["must_change_password"], 0);
}

TEST_F(SessionTest, WrongOldPasswordsLockTheAccountAlsoForSignIn) {
  std::string token = sign_in("alice");
  // A too-short new password is refused before any attempt is counted.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(post("/api/change-password", {{"old", "bad"}, {"new", "short"}}, token).status, 400);
  }
  // Four wrong old passwords are refused as such; the fifth in a row locks the account.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    Answer answer =
        post("/api/change-password", {{"old", "bad-old"}, {"new", "long-enough-1"}}, token);
    EXPECT_EQ(answer.status, 400) << attempt;
    EXPECT_EQ(answer.error(), "原密码不正确");
  }
  Answer fifth =
      post("/api/change-password", {{"old", "bad-old"}, {"new", "long-enough-1"}}, token);
  EXPECT_EQ(fifth.status, 429);
  EXPECT_EQ(fifth.error(), "连续失败次数过多，账号已锁定 5 分钟");
  // During the lock even the right old password is refused, and the message gives the seconds
  // left.
  Answer during =
      post("/api/change-password", {{"old", PASSWORD}, {"new", "long-enough-1"}}, token);
  EXPECT_EQ(during.status, 429);
  const std::string prefix = "登录失败次数过多，账号已锁定，请 ";
  const std::string suffix = " 秒后再试";
  ASSERT_TRUE(during.error().starts_with(prefix) && during.error().ends_with(suffix))
      << during.error();
  // stoi reads the digits after the prefix and stops at the blank before the suffix.
  int seconds = std::stoi(during.error().substr(prefix.size()));
  // The lock lasts 300 seconds; up to ten may pass before this request.
  EXPECT_GE(seconds, 290);
  EXPECT_LE(seconds, 300);
  Answer login = post("/api/login", {{"username", "alice"}, {"password", PASSWORD}});
  EXPECT_EQ(login.status, 429);
  // 27 bytes are the first nine characters of this UTF-8 text, so sign-in and the change share the
  // opening of the lock message, while the seconds may differ.
  EXPECT_EQ(login.error().substr(0, 27), during.error().substr(0, 27));
  EXPECT_EQ(get("/api/me", token).status, 200);  // the open session is not ended by the lock
}

// 64 hex characters are two UUIDs without dashes, 32 each; in that form the version digit is at
// index 12 and the variant digit at index 16, which must be 8, 9, a or b.
TEST(SessionTable, TokensAreTwoVersion4Uuids) {
  for (int i = 0; i < 20; ++i) {
    std::string token = new_session_token();
    ASSERT_TRUE(lower_hex(token, 64)) << token;
    for (std::size_t half : {0u, 32u}) {
      EXPECT_EQ(token[half + 12], '4') << token;                                          // version
      EXPECT_NE(std::string("89ab").find(token[half + 16]), std::string::npos) << token;  // variant
    }
  }
}

}  // namespace
}  // namespace qelvan::api::testing
