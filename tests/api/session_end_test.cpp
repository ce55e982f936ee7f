// Open sessions end with the rights or the password they were opened under: a new role or
// status and an administrator's password reset end every session of the account, a password
// changed by its owner ends the owner's other sessions and keeps the one that changed it.
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "app/store/store.hpp"

namespace qelvan::api::testing {
namespace {

class SessionEndTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    tenant_ = make_tenant("T");
    chief_id_ = make_user("chief", "tenant_admin", tenant_);
    lead_id_ = make_user("lead", "tenant_admin", tenant_);
    make_user("clerk", "handler", tenant_);
  }

  //! Puts the account "lead" back as SetUp made it.
  void restore_lead() {
    store().update_user(lead_id_, {{"role", "tenant_admin"}, {"status", "active"},
                                   {"display_name", "lead的名字"}});
    store().set_password(lead_id_, PASSWORD);
  }

  bool alive(const std::string& token) {
    int status = get("/api/me", token).status;
    EXPECT_TRUE(status == 200 || status == 401) << status;
    return status == 200;
  }

  std::string tenant_, chief_id_, lead_id_;
};

TEST_F(SessionEndTest, EachChangeEndsTheRightSessions) {
  const std::string new_password = "another-pass-1";
  struct Case {
    const char* name;
    bool by_lead;  // else by the administrator "chief"
    std::string method;
    std::string path;
    Json body;
    bool first_kept;   // lead's session that sent the change when by_lead
    bool second_kept;  // lead's other session
  };
  const std::string lead_path = "/api/users/" + lead_id_;
  const std::vector<Case> cases = {
      {"demoted", false, "PUT", lead_path, {{"role", "handler"}}, false, false},
      {"disabled", false, "PUT", lead_path, {{"status", "disabled"}}, false, false},
      {"reset by an administrator", false, "POST", lead_path + "/password",
       {{"password", new_password}}, false, false},
      {"own change", true, "POST", "/api/change-password",
       {{"old", PASSWORD}, {"new", new_password}}, true, false},
      {"own reset through the user endpoint", true, "POST", lead_path + "/password",
       {{"password", new_password}}, true, false},
      {"display name only", false, "PUT", lead_path, {{"displayName", "组长"}}, true, true},
      {"role and status as they were", false, "PUT", lead_path,
       {{"role", "tenant_admin"}, {"status", "active"}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore_lead();
    std::string chief = sign_in("chief");
    std::string clerk = sign_in("clerk");
    std::string first = sign_in("lead");
    std::string second = sign_in("lead");
    std::size_t audit_before = store().audit_logs(std::nullopt, -1).size();

    std::string actor = c.by_lead ? first : chief;
    Answer answer = c.method == "PUT" ? put(c.path, c.body, actor) : post(c.path, c.body, actor);
    ASSERT_EQ(answer.status, 200) << answer.body;

    EXPECT_EQ(alive(first), c.first_kept);
    EXPECT_EQ(alive(second), c.second_kept);
    EXPECT_TRUE(alive(chief));
    EXPECT_TRUE(alive(clerk));
    // The change writes its own audit row and nothing else.
    EXPECT_EQ(store().audit_logs(std::nullopt, -1).size(), audit_before + 1);
  }
}

TEST_F(SessionEndTest, ADemotedAdministratorsOldSessionCanNoLongerAdminister) {
  std::string lead = sign_in("lead");
  std::string chief = sign_in("chief");
  ASSERT_EQ(get("/api/audit", lead).status, 200);
  ASSERT_EQ(put("/api/users/" + lead_id_, {{"role", "handler"}}, chief).status, 200);

  Answer create = post("/api/users",
                       {{"username", "shadow"}, {"password", "shadow-pass-1"},
                        {"role", "tenant_admin"}},
                       lead);
  EXPECT_EQ(create.status, 401);
  EXPECT_EQ(create.error(), "未登录或会话已过期");
  EXPECT_EQ(get("/api/audit", lead).status, 401);
  EXPECT_TRUE(store().get_user_by_username("shadow").is_null());

  // Signed in again, the account has what it is now.
  std::string again = sign_in("lead");
  EXPECT_EQ(get("/api/audit", again).status, 403);
  EXPECT_EQ(get("/api/me", again).json["user"]["role"], "handler");
}

TEST_F(SessionEndTest, AnOldPasswordOpensNothingAfterAReset) {
  std::string lead = sign_in("lead");
  std::string chief = sign_in("chief");
  ASSERT_EQ(post("/api/users/" + lead_id_ + "/password", {{"password", "fresh-pass-1"}}, chief)
                .status,
            200);
  EXPECT_EQ(get("/api/me", lead).status, 401);
  EXPECT_EQ(post("/api/login", {{"username", "lead"}, {"password", PASSWORD}}).status, 401);
  EXPECT_FALSE(sign_in("lead", "fresh-pass-1").empty());
}

}  // namespace
}  // namespace qelvan::api::testing
