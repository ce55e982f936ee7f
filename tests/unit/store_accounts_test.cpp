// Tenants, users, the audit log and the application secret.
#include "app/platform/security.hpp"
#include "store_test_support.hpp"

namespace qelvan {
namespace {

class StoreAccountsTest : public testing::StoreTest {};

TEST_F(StoreAccountsTest, CreateTenantFillsDefaultsAndRefusesADuplicateCode) {
  // Pinning the clock makes created_at and updated_at predictable, and the expected record shows
  // they are stored with a "T" between date and time.
  fix_clock("2025-06-01 10:00:00");
  Json tenant = store->create_tenant("HZ", "杭州分公司");
  // The whole record is compared as text, so key order and every default are checked at once. Only
  // the generated id is copied back from the result.
  EXPECT_EQ(tenant.dump(),
            Json({{"id", tenant["id"]}, {"code", "HZ"}, {"name", "杭州分公司"}, {"contact", ""},
                  {"phone", ""}, {"address", ""}, {"status", "active"},
                  {"created_at", "2025-06-01T10:00:00"}, {"updated_at", "2025-06-01T10:00:00"}})
                .dump());
  // A second tenant with the same code is refused with a validation message. The size check below
  // shows that the refusal wrote no second row.
  EXPECT_EQ(validation_message([&] { store->create_tenant("HZ", "other"); }),
            "机构编码「HZ」已存在");
  EXPECT_EQ(store->list_tenants().size(), 1u);
}

TEST_F(StoreAccountsTest, UpdateTenantKeepsOnlyItsFields) {
  fix_clock("2025-06-01 10:00:00");
  std::string id = store->create_tenant("HZ", "杭州")["id"];
  fix_clock("2025-06-02 10:00:00");
  // The body holds only id and created_at, which update_tenant does not write. The record comes
  // back unchanged, and updated_at keeps the first day's value even though the clock has moved on.
  Json unchanged = store->update_tenant(id, {{"id", "t_other"}, {"created_at", "x"}});
  EXPECT_EQ(unchanged["updated_at"], "2025-06-01T10:00:00");
  // Listed fields are written and the unknown key "x" is dropped. Because something changed,
  // updated_at takes the second day's time.
  Json changed = store->update_tenant(id, {{"name", "杭州分公司"}, {"phone", "0571"}, {"x", 1}});
  EXPECT_EQ(changed["name"], "杭州分公司");
  EXPECT_EQ(changed["phone"], "0571");
  EXPECT_EQ(changed["id"], id);
  EXPECT_EQ(changed["updated_at"], "2025-06-02T10:00:00");
  // An unknown id gives null rather than an exception.
  EXPECT_TRUE(store->update_tenant("t_missing", {{"name", "n"}}).is_null());
  store->create_tenant("SH", "上海");
  // A code clash on update surfaces as DbError from the database, not as the validation message
  // that create_tenant gives.
  EXPECT_THROW(store->update_tenant(id, {{"code", "SH"}}), DbError);
}

TEST_F(StoreAccountsTest, ListTenantsOldestFirst) {
  // B is created first but at the later time, so the expected order A, B shows the list is sorted
  // by created_at, not by insertion.
  fix_clock("2025-06-02 00:00:00");
  store->create_tenant("B", "b");
  fix_clock("2025-06-01 00:00:00");
  store->create_tenant("A", "a");
  Json tenants = store->list_tenants();
  ASSERT_EQ(tenants.size(), 2u);
  EXPECT_EQ(tenants[0]["code"], "A");
  EXPECT_EQ(tenants[1]["code"], "B");
}

TEST_F(StoreAccountsTest, CreateUserChecksRoleThenUsername) {
  // The role is checked before anything is written, so an unknown role fails even for a free
  // username.
  EXPECT_EQ(validation_message([&] { store->create_user("amy", "password1", "root"); }),
            "非法角色「root」");
  // The trailing arguments are tenant id, display name and the must-change flag; the flag is
  // stored as 1.
  Json user = store->create_user("amy", "password1", "handler", std::string("t_1"), "Amy", true);
  EXPECT_EQ(user["tenant_id"], "t_1");
  EXPECT_EQ(user["must_change_password"], 1);
  EXPECT_EQ(user["status"], "active");
  EXPECT_EQ(user["last_login_at"], "");
  // create_user returns salt and password_hash, and verify_password must accept the original
  // password against them.
  EXPECT_TRUE(security::verify_password("password1", user["salt"], user["password_hash"]));
  // A clash on username is refused even when the role is valid.
  EXPECT_EQ(validation_message([&] { store->create_user("amy", "x", "manager"); }),
            "用户名「amy」已存在");
  // With no tenant the tenant_id is null, and must_change_password defaults to 0.
  Json admin = store->create_user("root", "password1", "super_admin");
  EXPECT_TRUE(admin["tenant_id"].is_null());
  EXPECT_EQ(admin["must_change_password"], 0);
}

TEST_F(StoreAccountsTest, ListUsersByScope) {
  // root is created a day earlier so that it sorts first in the unfiltered list.
  fix_clock("2025-06-01 00:00:00");
  store->create_user("root", "p", "super_admin");
  fix_clock("2025-06-02 00:00:00");
  store->create_user("amy", "p", "handler", std::string("t_1"));
  store->create_user("bo", "p", "handler", std::string("t_2"));
  Json all = store->list_users();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["username"], "root");
  std::vector<std::string> keys;
  // Collecting keys in iteration order pins both which columns list_users exposes and their order.
  // salt and password_hash are not among them.
  for (auto it = all[0].begin(); it != all[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tenant_id", "username", "display_name", "role",
                                            "status", "must_change_password", "created_at",
                                            "last_login_at"}));
  // Passing a tenant id restricts the list to that tenant's users.
  Json tenant_users = store->list_users(std::string("t_1"));
  ASSERT_EQ(tenant_users.size(), 1u);
  EXPECT_EQ(tenant_users[0]["username"], "amy");
}

TEST_F(StoreAccountsTest, UpdateUserAndSetPassword) {
  Json user = store->create_user("amy", "old-password", "handler", std::string("t_1"), "", true);
  std::string id = user["id"];
  // update_user ignores the username key while writing role and display name.
  Json updated = store->update_user(
      id, {{"role", "manager"}, {"display_name", "艾米"}, {"username", "ignored"}});
  EXPECT_EQ(updated["role"], "manager");
  EXPECT_EQ(updated["display_name"], "艾米");
  EXPECT_EQ(updated["username"], "amy");
  EXPECT_TRUE(store->update_user("u_missing", {{"role", "manager"}}).is_null());

  // set_password draws a fresh salt and clears must_change_password, which was set to true at
  // creation.
  store->set_password(id, "new-password");
  Json after = store->get_user(id);
  EXPECT_EQ(after["must_change_password"], 0);
  EXPECT_NE(after["salt"], user["salt"]);
  EXPECT_TRUE(security::verify_password("new-password", after["salt"], after["password_hash"]));
  // An unknown id is accepted silently.
  EXPECT_NO_THROW(store->set_password("u_missing", "x"));
  EXPECT_EQ(store->get_user_by_username("AMY"), nullptr) << "usernames are case-sensitive";
}

TEST_F(StoreAccountsTest, AuditTenantRule) {
  // These plain Json objects act as the acting user. audit reads only id, username and tenant_id
  // from them.
  Json user = {{"id", "u_1"}, {"username", "amy"}, {"tenant_id", "t_user"}};
  Json admin = {{"id", "u_0"}, {"username", "root"}, {"tenant_id", nullptr}};
  // Without an explicit tenant the row takes the actor's tenant_id. The next call shows that the
  // sixth argument overrides it.
  store->audit(user, "case.update", "case", "c_1", "memo");
  store->audit(user, "case.create", "case", "c_2", "ZC-2", "t_case");
  // A null tenant_id from the actor is stored as an empty string.
  store->audit(admin, "tenant.create", "tenant", "t_9", "SZ");
  // With no actor, user_id, username and tenant_id are all stored empty.
  store->audit(nullptr, "auth.login_failed", "", "", "ghost");
  // ORDER BY rowid reads the rows back in insertion order.
  Json rows = store->_rows("SELECT tenant_id, user_id, username, detail FROM audit_logs "
                           "ORDER BY rowid");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["tenant_id"], "t_user");
  EXPECT_EQ(rows[1]["tenant_id"], "t_case");
  EXPECT_EQ(rows[2]["tenant_id"], "");
  EXPECT_EQ(rows[3].dump(),
            Json({{"tenant_id", ""}, {"user_id", ""}, {"username", ""}, {"detail", "ghost"}})
                .dump());
}

TEST_F(StoreAccountsTest, AuditLogsNewestFirstWithinScopeAndLimit) {
  for (int i = 0; i < 5; ++i) {
    // Each entry is one second later than the last. Even i (0, 2, 4) go to t_even and odd i to
    // t_odd.
    fix_clock("2025-06-01 10:00:0" + std::to_string(i));
    store->audit(nullptr, "a" + std::to_string(i), "", "", "", i % 2 ? "t_odd" : "t_even");
  }
  // Only the three t_even rows come back, newest first: a4, a2, a0.
  Json even = store->audit_logs(std::string("t_even"));
  ASSERT_EQ(even.size(), 3u);
  EXPECT_EQ(even[0]["action"], "a4");
  EXPECT_EQ(even[2]["action"], "a0");
  // A limit of 0 returns nothing, while -1 means no limit and returns all five.
  EXPECT_EQ(store->audit_logs(std::nullopt, 0).size(), 0u);
  EXPECT_EQ(store->audit_logs(std::nullopt, -1).size(), 5u);
  // The limit keeps the newest rows: a4 and a3.
  Json two = store->audit_logs(std::nullopt, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["action"], "a4");
  EXPECT_EQ(two[1]["action"], "a3");
}

TEST_F(StoreAccountsTest, SecretIsMadeOnceAndReplacesAnEmptyValue) {
  // The first call generates the secret, which is 64 characters long.
  std::string first = store->get_secret();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(store->get_secret(), first);
  // The secret is persisted in the settings table under app_secret.
  EXPECT_EQ(get_setting(*conn, "app_secret"), first);
  // A second Store on the same database file reads back the stored value instead of generating a
  // new one.
  Store reopened(connect(db_path));
  EXPECT_EQ(reopened.get_secret(), first);
  // An empty stored value is treated as absent and replaced.
  set_setting(*conn, "app_secret", "");
  std::string replaced = store->get_secret();
  EXPECT_EQ(replaced.size(), 64u);
  EXPECT_NE(replaced, first);
}

}  // namespace
}  // namespace qelvan
