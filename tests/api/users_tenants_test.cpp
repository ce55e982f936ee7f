// Accounts, institutions and the audit list: every refusal in its order, who may touch whom,
// the public user only, and the audit rows of each change.
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "app/platform/clock.hpp"
#include "app/store/store.hpp"

namespace qelvan::api::testing {
namespace {

// The keys of a public user, in order. Comparing against keys_of checks both which keys appear and
// their order, so any extra key, such as a password field, fails.
const std::vector<std::string> PUBLIC_USER_KEYS = {"id",       "username", "displayName", "role",
                                                   "tenantId", "status",   "lastLoginAt"};

// The keys of a JSON object, in the order its iteration yields them.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

class UsersTenantsTest : public ApiTest {
 protected:
  // Two institutions and six accounts: a platform administrator with no institution, another
  // inside A, A's institution administrator, handlers in B and A, and a manager in A. Four
  // accounts are signed in and their tokens kept; the list tests rely on this creation order.
  void SetUp() override {
    ApiTest::SetUp();
    tenant_a_ = make_tenant("A");
    tenant_b_ = make_tenant("B");
    root_id_ = make_user("root", "super_admin", std::nullopt);
    root_a_id_ = make_user("rootA", "super_admin", tenant_a_);
    make_user("mgrA", "tenant_admin", tenant_a_);
    user_b_id_ = make_user("handlerB", "handler", tenant_b_);
    handler_a_id_ = make_user("handlerA", "handler", tenant_a_);
    make_user("managerA", "manager", tenant_a_);
    root_ = sign_in("root");
    mgr_a_ = sign_in("mgrA");
    handler_a_ = sign_in("handlerA");
    manager_a_ = sign_in("managerA");
  }

  // One expected refusal: the token (empty for no session), the request, and the exact status and
  // error text it must get.
  struct Expected {
    std::string token;
    std::string method;
    std::string path;
    Json body;
    int status;
    std::string error;
  };

  // Sends each row with its method, where any method other than GET or PUT goes out as POST, then
  // compares status and error. The failure message names the request, so a broken row can be
  // found.
  void expect_refusals(const std::vector<Expected>& table) {
    for (const Expected& r : table) {
      Answer answer = r.method == "GET"   ? get(r.path, r.token)
                      : r.method == "PUT" ? put(r.path, r.body, r.token)
                                          : post(r.path, r.body, r.token);
      EXPECT_EQ(answer.status, r.status) << r.method << " " << r.path << " " << r.body.dump();
      EXPECT_EQ(answer.error(), r.error) << r.method << " " << r.path << " " << r.body.dump();
    }
  }

  std::string tenant_a_, tenant_b_, root_id_, root_a_id_, user_b_id_, handler_a_id_;
  std::string root_, mgr_a_, handler_a_, manager_a_;
};

// Each row makes every earlier check pass so it can reach one specific refusal, which means the
// table fixes the order in which the handlers refuse. The assertions after the table confirm that
// no refused request changed anything.
TEST_F(UsersTenantsTest, UserEndpointRefusalsInOrder) {
  const std::string ok_password = "12345678";
  // The refusal text any role without administrator rights gets.
  const std::string guard = "需要管理员权限";
  auto user_path = [](const std::string& id) { return "/api/users/" + id; };
  // The first row pairs a short password with a platform role, sent by an institution
  // administrator, and is refused for length, so length is checked before the role rule. The
  // second password is seven Chinese characters, 21 bytes, yet still too short, so length counts
  // characters. " handlerB " is trimmed and then clashes with B's handler, so usernames are unique
  // across institutions. A handler's one-character password gets the 403 guard, so rights are
  // checked before validation.
  expect_refusals({
      // creation: length first, then who may create a platform administrator, then the tenant
      {mgr_a_,
       "POST",
       "/api/users",
       {{"username", "x"}, {"password", "1234567"}, {"role", "super_admin"}},
       400,
       "密码至少 8 位"},
      {mgr_a_,
       "POST",
       "/api/users",
       {{"username", "x"}, {"password", "密码密码密码密"}},
       400,
       "密码至少 8 位"},
      {mgr_a_,
       "POST",
       "/api/users",
       {{"username", "x"}, {"password", ok_password}, {"role", "super_admin"}},
       403,
       "无权创建平台管理员"},
      {root_,
       "POST",
       "/api/users",
       {{"username", "x"}, {"password", ok_password}},
       400,
       "请为该账号指定所属机构"},
      {root_,
       "POST",
       "/api/users",
       {{"username", "x"}, {"password", ok_password}, {"role", "manager"}, {"tenantId", ""}},
       400,
       "请为该账号指定所属机构"},
      {root_,
       "POST",
       "/api/users",
       {{"username", "x"}, {"password", ok_password}, {"role", "boss"}, {"tenantId", tenant_a_}},
       400,
       "非法角色「boss」"},
      {mgr_a_,
       "POST",
       "/api/users",
       {{"username", " handlerB "}, {"password", ok_password}},
       400,
       "用户名「handlerB」已存在"},
      {handler_a_, "POST", "/api/users", {{"username", "x"}, {"password", "1"}}, 403, guard},
      {manager_a_, "GET", "/api/users", Json(), 403, guard},
      {"", "GET", "/api/users", Json(), 401, "未登录或会话已过期"},
      // change: missing, foreign (platform accounts included), promotion, no institution
      {mgr_a_, "PUT", user_path("u_000000000000"), {{"role", "super_admin"}}, 404, "用户不存在"},
      {mgr_a_,
       "PUT",
       user_path(user_b_id_),
       {{"role", "super_admin"}},
       403,
       "无权操作其他机构用户"},
      {mgr_a_, "PUT", user_path(root_a_id_), {{"status", "disabled"}}, 403, "无权操作其他机构用户"},
      {mgr_a_, "PUT", user_path(root_id_), {{"status", "disabled"}}, 403, "无权操作其他机构用户"},
      {mgr_a_,
       "PUT",
       user_path(handler_a_id_),
       {{"role", "super_admin"}},
       403,
       "无权提升为平台管理员"},
      {root_,
       "PUT",
       user_path(root_id_),
       {{"role", "handler"}},
       400,
       "未归属机构的账号只能是平台管理员"},
      {root_, "PUT", user_path(handler_a_id_), {{"role", nullptr}}, 400, "角色和状态不能为空"},
      {root_, "PUT", user_path(handler_a_id_), {{"status", nullptr}}, 400, "角色和状态不能为空"},
      {root_, "PUT", user_path(handler_a_id_), {{"status", true}}, 400, "字段「status」必须是文本"},
      // a role outside the four, which would be stored and end every right
      {mgr_a_,
       "PUT",
       user_path(handler_a_id_),
       {{"role", "super_admin "}},
       400,
       "非法角色「super_admin 」"},
      {mgr_a_, "PUT", user_path(handler_a_id_), {{"role", "Handler"}}, 400, "非法角色「Handler」"},
      {root_, "PUT", user_path(handler_a_id_), {{"role", ""}}, 400, "非法角色「」"},
      {root_, "PUT", user_path(handler_a_id_), {{"role", 5}}, 400, "非法角色「5」"},
      {handler_a_, "PUT", user_path(handler_a_id_), {{"status", "x"}}, 403, guard},
      // password reset: missing, foreign, length
      {mgr_a_,
       "POST",
       user_path("u_000000000000") + "/password",
       {{"password", "1"}},
       404,
       "用户不存在"},
      {mgr_a_,
       "POST",
       user_path(user_b_id_) + "/password",
       {{"password", "1"}},
       403,
       "无权操作其他机构用户"},
      {mgr_a_,
       "POST",
       user_path(root_a_id_) + "/password",
       {{"password", ok_password}},
       403,
       "无权操作其他机构用户"},
      {mgr_a_,
       "POST",
       user_path(handler_a_id_) + "/password",
       {{"password", "1234567"}},
       400,
       "密码至少 8 位"},
      {mgr_a_, "POST", user_path(handler_a_id_) + "/password", Json::object(), 400,
       "密码至少 8 位"},
      // institutions: any signed-in user passes the guard, then only the platform administrator
      {mgr_a_,
       "POST",
       "/api/tenants",
       {{"code", "Z"}, {"name", "Z"}},
       403,
       "仅平台管理员可创建机构"},
      {root_,
       "POST",
       "/api/tenants",
       {{"code", " A "}, {"name", "again"}},
       400,
       "机构编码「A」已存在"},
      {mgr_a_, "PUT", "/api/tenants/" + tenant_a_, {{"name", "Z"}}, 403, "仅平台管理员可修改机构"},
      {root_, "PUT", "/api/tenants/" + tenant_a_, {{"code", "B"}}, 400, "机构编码「B」已存在"},
      {root_,
       "PUT",
       "/api/tenants/" + tenant_a_,
       {{"name", nullptr}},
       400,
       "机构编码、名称和状态不能为空"},
      {"", "GET", "/api/tenants", Json(), 401, "未登录或会话已过期"},
      {manager_a_, "GET", "/api/audit", Json(), 403, guard},
  });
  // No refused request left a trace: no account x exists, handlerA keeps role and status, A keeps
  // its code, and there are no create or update audit rows.
  EXPECT_TRUE(store().get_user_by_username("x").is_null());
  EXPECT_EQ(store().get_user(handler_a_id_)["role"], "handler");
  EXPECT_EQ(store().get_user(handler_a_id_)["status"], "active");
  EXPECT_EQ(store().get_tenant(tenant_a_)["code"], "A");
  EXPECT_EQ(audit_rows("user.create").size(), 0u);
  EXPECT_EQ(audit_rows("user.update").size(), 0u);
  EXPECT_EQ(audit_rows("tenant.update").size(), 0u);
}

// The institution administrator's tenantId naming B is ignored and the account lands in A. The
// username is trimmed, and displayName defaults to empty.
TEST_F(UsersTenantsTest, CreateUser) {
  // An institution administrator always creates in the own institution.
  Answer created = post("/api/users",
                        {{"username", "  neo "},
                         {"password", "密码密码密码密码"},
                         {"role", "manager"},
                         {"tenantId", tenant_b_}},
                        mgr_a_);
  ASSERT_EQ(created.status, 200) << created.body;
  Json user = created.json["user"];
  EXPECT_EQ(keys_of(user), PUBLIC_USER_KEYS);
  EXPECT_EQ(user["username"], "neo");
  EXPECT_EQ(user["tenantId"], tenant_a_);
  EXPECT_EQ(user["role"], "manager");
  EXPECT_EQ(user["displayName"], "");
  // The audit row stores the username as detail and the creator's institution as tenant_id.
  Json row = last_audit("user.create");
  EXPECT_EQ(row["entity"], "user");
  EXPECT_EQ(row["entity_id"], user["id"]);
  EXPECT_EQ(row["detail"], "neo");
  EXPECT_EQ(row["tenant_id"], tenant_a_);
  // mustChangePassword is true when absent
  Answer first_sign_in =
      post("/api/login", {{"username", "neo"}, {"password", "密码密码密码密码"}});
  // Leaving mustChangePassword out at creation makes the first sign-in report true.
  EXPECT_EQ(first_sign_in.json["mustChangePassword"], true);

  // A platform administrator of no institution, and an account that need not change.
  Answer super_user = post("/api/users",
                           {{"username", "boss"},
                            {"password", "12345678"},
                            {"role", "super_admin"},
                            {"displayName", "老板"},
                            {"mustChangePassword", false}},
                           root_);
  // A platform administrator created without tenantId gets an empty tenantId, and its audit row
  // has an empty tenant_id.
  ASSERT_EQ(super_user.status, 200) << super_user.body;
  EXPECT_EQ(super_user.json["user"]["tenantId"], "");
  EXPECT_EQ(super_user.json["user"]["displayName"], "老板");
  EXPECT_EQ(last_audit("user.create")["tenant_id"], "");
  // An explicit false is kept, so this first sign-in reports false.
  EXPECT_EQ(post("/api/login", {{"username", "boss"}, {"password", "12345678"}})
                .json["mustChangePassword"],
            false);

  // The platform administrator places an account in the institution it names, untrimmed.
  Answer placed =
      post("/api/users", {{"username", "inB"}, {"password", "12345678"}, {"tenantId", tenant_b_}},
           root_);
  // The platform administrator's tenantId is used as given, and the role defaults to handler when
  // absent.
  EXPECT_EQ(placed.json["user"]["tenantId"], tenant_b_);
  EXPECT_EQ(placed.json["user"]["role"], "handler");
}

// An institution administrator lists only its own institution's accounts in creation order,
// including the platform administrator placed in A. The institution-less platform administrator
// lists all six.
TEST_F(UsersTenantsTest, ListUsersGivesPublicUsersOfTheScope) {
  Answer mine = get("/api/users", mgr_a_);
  ASSERT_EQ(mine.status, 200);
  // The answer has exactly ok, users and roles, in that order.
  EXPECT_EQ(keys_of(mine.json), (std::vector<std::string>{"ok", "users", "roles"}));
  std::vector<std::string> names;
  for (const Json& user : mine.json["users"]) {
    EXPECT_EQ(keys_of(user), PUBLIC_USER_KEYS);
    names.push_back(user["username"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"rootA", "mgrA", "handlerA", "managerA"}));
  // roles maps each role name to its display label.
  EXPECT_EQ(mine.json["roles"]["handler"], "经办人");
  // No password or salt text appears anywhere in the body, whatever the key.
  EXPECT_EQ(mine.body.find("password"), std::string::npos);
  EXPECT_EQ(mine.body.find("salt"), std::string::npos);
  EXPECT_EQ(get("/api/users", root_).json["users"].size(), 6u);
}

// Only named fields change: disabling keeps the role and the display name the fixture gave, and
// the audit detail is empty.
TEST_F(UsersTenantsTest, UpdateUserKeepsWhatTheBodyDoesNotName) {
  Answer disabled = put("/api/users/" + handler_a_id_, {{"status", "disabled"}}, mgr_a_);
  ASSERT_EQ(disabled.status, 200) << disabled.body;
  EXPECT_EQ(keys_of(disabled.json["user"]), PUBLIC_USER_KEYS);
  EXPECT_EQ(disabled.json["user"]["status"], "disabled");
  EXPECT_EQ(disabled.json["user"]["role"], "handler");
  EXPECT_EQ(disabled.json["user"]["displayName"], "handlerA的名字");
  Json row = last_audit("user.update");
  EXPECT_EQ(row["entity_id"], handler_a_id_);
  EXPECT_EQ(row["detail"], "");
  // Disabling ends the open session, and a new sign-in is refused.
  EXPECT_EQ(get("/api/me", handler_a_).status, 401);
  EXPECT_EQ(post("/api/login", {{"username", "handlerA"}, {"password", PASSWORD}}).status, 401);

  // An explicit empty displayName is applied rather than treated as absent, and the institution
  // stays A.
  Answer changed =
      put("/api/users/" + handler_a_id_,
          {{"role", "tenant_admin"}, {"displayName", ""}, {"status", "active"}}, mgr_a_);
  EXPECT_EQ(changed.json["user"]["role"], "tenant_admin");
  EXPECT_EQ(changed.json["user"]["displayName"], "");
  EXPECT_EQ(changed.json["user"]["tenantId"], tenant_a_);
  // A platform administrator may change any account, its own institution-less one included.
  EXPECT_EQ(
      put("/api/users/" + root_id_, {{"displayName", "总管"}}, root_).json["user"]["displayName"],
      "总管");
}

// An account created with the must-change flag set has it cleared by an administrator's reset, and
// the reset answers exactly {"ok": true}.
TEST_F(UsersTenantsTest, ResetPasswordClearsTheMustChangeFlag) {
  std::string id = store()
                       .create_user("fresh", "initial-pass", "handler", tenant_a_, "", true)["id"]
                       .get<std::string>();
  Answer reset = post("/api/users/" + id + "/password", {{"password", "new-pass-1"}}, mgr_a_);
  EXPECT_EQ(reset.json, Json({{"ok", true}}));
  EXPECT_EQ(last_audit("user.reset_password")["entity_id"], id);
  Answer signed_in = post("/api/login", {{"username", "fresh"}, {"password", "new-pass-1"}});
  ASSERT_EQ(signed_in.status, 200);
  EXPECT_EQ(signed_in.json["mustChangePassword"], false);
}

// The platform administrator sees A and B, and the other roles of A see only A. An administrator
// whose institution does not exist gets an empty list with status 200.
TEST_F(UsersTenantsTest, TenantsListedByRole) {
  make_user("ghostAdmin", "tenant_admin", std::string("t_gone00000000"));
  struct Case {
    std::string token;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {root_, {"A", "B"}},         {mgr_a_, {"A"}}, {manager_a_, {"A"}}, {handler_a_, {"A"}},
      {sign_in("ghostAdmin"), {}},
  };
  for (const auto& c : cases) {
    Answer answer = get("/api/tenants", c.token);
    ASSERT_EQ(answer.status, 200);
    std::vector<std::string> codes;
    for (const Json& row : answer.json["tenants"]) codes.push_back(row["code"]);
    EXPECT_EQ(codes, c.codes);
  }
}

// Code and name are trimmed, but contact is stored as sent. An unsent address is empty, and status
// starts active. The creation audit row has the code as detail and an empty tenant_id.
TEST_F(UsersTenantsTest, CreateAndChangeTenants) {
  Answer created =
      post("/api/tenants",
           {{"code", " C "}, {"name", " 丙机构 "}, {"contact", " 王 "}, {"phone", "1"}}, root_);
  ASSERT_EQ(created.status, 200) << created.body;
  Json tenant = created.json["tenant"];
  EXPECT_EQ(tenant["code"], "C");
  EXPECT_EQ(tenant["name"], "丙机构");
  EXPECT_EQ(tenant["contact"], " 王 ");
  EXPECT_EQ(tenant["address"], "");
  EXPECT_EQ(tenant["status"], "active");
  Json row = last_audit("tenant.create");
  EXPECT_EQ(row["entity_id"], tenant["id"]);
  EXPECT_EQ(row["detail"], "C");
  EXPECT_EQ(row["tenant_id"], "");

  std::string id = tenant["id"];
  // A body with only an unknown field leaves the tenant as it was, yet still writes one update
  // audit row.
  Answer untouched = put("/api/tenants/" + id, {{"unknown", 1}}, root_);
  EXPECT_EQ(untouched.json["tenant"], tenant);
  EXPECT_EQ(audit_rows("tenant.update").size(), 1u);

  // Only the named fields change; the code stays C.
  Answer changed = put("/api/tenants/" + id, {{"status", "closed"}, {"name", "新名"}}, root_);
  EXPECT_EQ(changed.json["tenant"]["status"], "closed");
  EXPECT_EQ(changed.json["tenant"]["name"], "新名");
  EXPECT_EQ(changed.json["tenant"]["code"], "C");

  // Changing a tenant that does not exist still answers 200 with a null tenant and writes an audit
  // row for that id.
  Answer missing = put("/api/tenants/t_000000000000", {{"name", "x"}}, root_);
  EXPECT_EQ(missing.status, 200);
  EXPECT_TRUE(missing.json["tenant"].is_null());
  EXPECT_EQ(last_audit("tenant.update")["entity_id"], "t_000000000000");
}

TEST_F(UsersTenantsTest, AuditLimitsAndScope) {
  // Five rows of institution A and one of B, one second apart.
  for (int i = 0; i < 6; ++i) {
    // A fixed clock stamps each test row one second after the one before; the last row belongs to
    // B.
    clock::set_fixed_local("2026-01-01 10:00:0" + std::to_string(i));
    store().audit(Json(), "test.row", "", "", std::to_string(i), i == 5 ? tenant_b_ : tenant_a_);
  }
  // Returns the clock to real time, so the requests that follow are not stamped with the fixed
  // time.
  clock::set_fixed(std::nullopt);
  // Collects the details of the test rows in answer order, dropping rows of any other action, such
  // as sign-ins.
  auto details = [&](const std::string& query, const std::string& token) {
    std::vector<std::string> out;
    Answer answer = get("/api/audit" + query, token);
    EXPECT_EQ(answer.status, 200) << query;
    for (const Json& row : answer.json["logs"]) {
      if (row["action"] == "test.row") out.push_back(row["detail"]);
    }
    return out;
  };
  // Sign-ins wrote newer rows: limits count every row of the scope, newest first.
  std::size_t a_rows = store().audit_logs(tenant_a_, -1).size();
  EXPECT_EQ(get("/api/audit?limit=" + std::to_string(a_rows - 3), mgr_a_).json["logs"].size(),
            a_rows - 3);
  // The test rows are A's oldest, so a limit two below the total drops exactly "0" and "1": if A
  // had 9 rows, limit 7 would keep the newest seven, three test rows among them.
  EXPECT_EQ(details("?limit=" + std::to_string(a_rows - 2), mgr_a_),
            (std::vector<std::string>{"4", "3", "2"}));
  // Both -1 and no limit return every row of the scope, while 0 returns none.
  EXPECT_EQ(details("?limit=-1", mgr_a_), (std::vector<std::string>{"4", "3", "2", "1", "0"}));
  EXPECT_EQ(details("", mgr_a_), (std::vector<std::string>{"4", "3", "2", "1", "0"}));
  EXPECT_EQ(get("/api/audit?limit=0", mgr_a_).json["logs"], Json::array());
  // -5 lifts the limit just as -1 does, and the platform administrator's wider scope adds B's row
  // "5" as the newest.
  EXPECT_EQ(details("?limit=-5", root_), (std::vector<std::string>{"5", "4", "3", "2", "1", "0"}));
  // A limit that is not a whole number, the empty string included, is answered with 422.
  for (const char* bad : {"abc", "1.5", "", "5x"}) {
    EXPECT_EQ(get(std::string("/api/audit?limit=") + bad, mgr_a_).status, 422) << bad;
  }
}

}  // namespace
}  // namespace qelvan::api::testing
