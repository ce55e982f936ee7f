// Settings and maintenance: the settings round trip and its audit detail, the database backup
// (a copy that opens on its own while writes go on), clearing an institution, and the demo
// restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "api_fixture.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/db.hpp"
#include "app/platform/files.hpp"
#include "app/store/seed.hpp"
#include "app/store/store.hpp"

namespace qelvan::api::testing {
namespace {

// Two institutions, A and B; a platform administrator "root" with none; an administrator and a
// handler in A and a handler in B. Each account is signed in once, so every test starts with four
// live tokens.
class SettingsMaintenanceTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    tenant_a_ = make_tenant("A");
    tenant_b_ = make_tenant("B");
    make_user("root", "super_admin", std::nullopt);
    make_user("mgrA", "tenant_admin", tenant_a_);
    make_user("handlerA", "handler", tenant_a_);
    make_user("handlerB", "handler", tenant_b_);
    root_ = sign_in("root");
    mgr_a_ = sign_in("mgrA");
    handler_a_ = sign_in("handlerA");
    handler_b_ = sign_in("handlerB");
  }

  // Reads the config file back from disk, so tests see what was written and not only what was
  // answered.
  Json config_file() { return Json::parse(files::read_all(layout().config)); }

  //! A case with one entry of each kind and an uploaded file, through the API.
  std::string full_case(const std::string& token, const std::string& case_no) {
    // Adds one payment, follow-up, expense and uploaded file, so the case puts one row in each of
    // the five ENTRY_TABLES under its institution.
    std::string id = create_case(token, case_no)["id"];
    std::string base = "/api/cases/" + id;
    EXPECT_EQ(post(base + "/payments", {{"amount", 10}}, token).status, 200);
    EXPECT_EQ(post(base + "/follow-ups", {{"content", "跟进"}}, token).status, 200);
    EXPECT_EQ(post(base + "/expenses", {{"amount", 5}}, token).status, 200);
    EXPECT_EQ(post(base + "/attachments",
                   {{"filename", "证据.txt"}, {"content", base64_encode("bytes")}}, token)
                  .status,
              200);
    return id;
  }

  long long rows_of(const std::string& table, const std::string& tenant) {
    // The tenant id is bound as a parameter; the table name goes into the SQL text itself.
    return store()
        ._one("SELECT count(*) AS n FROM " + table + " WHERE tenant_id = ?", {tenant})["n"]
        .get<long long>();
  }

  std::string tenant_a_, tenant_b_, root_, mgr_a_, handler_a_, handler_b_;
};

const char* const ENTRY_TABLES[] = {"payments", "follow_ups", "expenses", "attachments", "cases"};

TEST_F(SettingsMaintenanceTest, SettingsRoundTrip) {
  struct Case {
    Json body;
    std::string server_url;
    bool ai_enabled;
    std::string detail;
  };
  const Case cases[] = {
      {{{"serverUrl", "  http://h:8080//  "}, {"aiEnabled", false}},
       "http://h:8080",
       false,
       "['serverUrl', 'aiEnabled']"},
      {{{"aiEnabled", "false"}}, "http://h:8080", true, "['aiEnabled']"},
      {{{"aiEnabled", 0}}, "http://h:8080", false, "['aiEnabled']"},
      {{{"aiEnabled", Json::array({0})}}, "http://h:8080", true, "['aiEnabled']"},
      {{{"serverUrl", nullptr}}, "", true, "['serverUrl']"},
      {{{"other", 1}, {"serverUrl", "\u3000https://a/b///\u3000"}},
       "https://a/b",
       true,
       "['other', 'serverUrl']"},
      {{{"serverUrl", false}}, "", true, "['serverUrl']"},
      {{{"serverUrl", "///"}}, "", true, "['serverUrl']"},
      {Json::object(), "", true, "[]"},
  };
  for (const auto& c : cases) {
    Answer saved = post("/api/settings", c.body, mgr_a_);
    ASSERT_EQ(saved.status, 200) << c.body.dump() << saved.body;
    EXPECT_EQ(saved.json, Json({{"ok", true}}));
    Json stored = config_file();
    EXPECT_EQ(stored["server_url"], c.server_url) << c.body.dump();
    EXPECT_EQ(stored["ai_enabled"], c.ai_enabled) << c.body.dump();
    Json row = last_audit("settings.update");
    EXPECT_EQ(row["detail"], c.detail) << c.body.dump();
    EXPECT_EQ(row["tenant_id"], tenant_a_);
    // The running server's config changes together with the file.
    EXPECT_EQ(state().config["server_url"], c.server_url);

    // A handler may read the settings, though only administrators may save them.
    Answer read = get("/api/settings", handler_a_);
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.json, Json({{"ok", true},
                               {"dataDir", layout().root},
                               {"serverUrl", c.server_url},
                               {"aiEnabled", c.ai_enabled},
                               {"appVersion", "1.0.0"},
                               {"dbFile", layout().db},
                               {"backupDir", ""},
                               {"lanEnabled", false},
                               {"lanPort", 8443},
                               {"lanSubnets", Json::array()},
                               {"lanIdleMinutes", 120},
                               {"lanCertFile", ""},
                               {"lanKeyFile", ""}}));
  }
  // One settings.update row per save, nine in all.
  EXPECT_EQ(audit_rows("settings.update").size(), std::size(cases));

  // A body naming neither key still writes the file.
  files::remove_file(layout().config);
  ASSERT_EQ(post("/api/settings", Json::object(), root_).status, 200);
  EXPECT_TRUE(files::exists(layout().config));
  // root belongs to no institution, so the row's tenant is empty.
  EXPECT_EQ(last_audit("settings.update")["tenant_id"], "");
}

TEST_F(SettingsMaintenanceTest, SettingsRefusalsChangeNothing) {
  ASSERT_EQ(post("/api/settings", {{"serverUrl", "http://kept"}}, mgr_a_).status, 200);
  const std::string before = files::read_all(layout().config);
  // null and false clear the address in the round trip, but true, numbers, arrays and objects are
  // refused as not text.
  for (const Json& value : {Json(true), Json(5), Json::array({"http://x"}), Json({{"a", 1}})}) {
    Answer answer = post("/api/settings", {{"serverUrl", value}, {"aiEnabled", false}}, mgr_a_);
    EXPECT_EQ(answer.status, 400) << value.dump();
    EXPECT_EQ(answer.error(), "服务地址必须是文本");
  }
  // An address the client can never use is refused when it is saved.
  for (const char* value : {"ftp://models.example", "javascript:alert(1)", "file:///etc/passwd",
                            "127.0.0.1:8790", "http://", "https://user:pw@h", "http://h:70000"}) {
    Answer answer = post("/api/settings", {{"serverUrl", value}, {"aiEnabled", false}}, mgr_a_);
    EXPECT_EQ(answer.status, 400) << value;
    EXPECT_EQ(answer.error(), "服务地址无效：应以 http:// 或 https:// 开头，例如 http://192.168.1.20:8000")
        << value;
  }
  // A handler is refused as not an administrator, whatever the body.
  Answer handler = post("/api/settings", {{"aiEnabled", false}}, handler_a_);
  EXPECT_EQ(handler.status, 403);
  EXPECT_EQ(handler.error(), "需要管理员权限");
  EXPECT_EQ(post("/api/settings", Json::object()).status, 401);
  EXPECT_EQ(get("/api/settings").status, 401);
  EXPECT_EQ(post_text("/api/settings", "[]", "application/json", mgr_a_).status, 422);
  // After every refusal the file is byte for byte as the opening save left it, and that save is
  // the only audited one.
  EXPECT_EQ(files::read_all(layout().config), before);
  EXPECT_EQ(audit_rows("settings.update").size(), 1u);
}

TEST_F(SettingsMaintenanceTest, BackupIsACompleteCopyThatOpensOnItsOwn) {
  create_case(handler_a_, "BEFORE-1");
  // The fixed clock names the file: 2025-03-03 09:05:03 becomes qelvan-20250303-090503.db in the
  // backup folder.
  clock::set_fixed_local("2025-03-03 09:05:03");
  Answer answer = post("/api/backup", Json::object(), mgr_a_);
  ASSERT_EQ(answer.status, 200) << answer.body;
#ifdef _WIN32
  // The native path throughout, as every other path the page shows on Windows.
  std::string file = layout().backup + "\\qelvan-20250303-090503.db";
  // Any forward slashes from layout() become backslashes, to match the path the server answers
  // with.
  std::replace(file.begin(), file.end(), '/', '\\');
#else
  const std::string file = layout().backup + "/qelvan-20250303-090503.db";
#endif
  EXPECT_EQ(answer.json, Json({{"ok", true}, {"file", file}}));
  Json row = last_audit("data.backup");
  EXPECT_EQ(row["detail"], "qelvan-20250303-090503.db");
  EXPECT_EQ(row["tenant_id"], tenant_a_);

  struct stat source {
  }, copy{};
  ASSERT_EQ(::stat(layout().db.c_str(), &source), 0);
  ASSERT_EQ(::stat(file.c_str(), &copy), 0);
  // The copy is expected to carry the database file's modification time.
  EXPECT_EQ(copy.st_mtime, source.st_mtime);

  // A second backup in the same second replaces the first and holds the later change.
  create_case(handler_a_, "BETWEEN-1");
  // root runs the second backup; the same fixed second gives the same name, so the folder still
  // holds only one file.
  ASSERT_EQ(post("/api/backup", Json::object(), root_).status, 200);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(layout().backup),
                          std::filesystem::directory_iterator()),
            1);
  // The copy is opened as a database of its own; a clean integrity check and both case numbers
  // show it is whole and holds the change made between the two backups.
  Connection opened(file);
  EXPECT_EQ(opened.query_one("PRAGMA integrity_check")["integrity_check"], "ok");
  std::set<std::string> numbers;
  for (const Json& c : opened.query("SELECT case_no FROM cases")) numbers.insert(c["case_no"]);
  EXPECT_EQ(numbers, (std::set<std::string>{"BEFORE-1", "BETWEEN-1"}));

  EXPECT_EQ(post("/api/backup", Json::object(), handler_a_).status, 403);
  EXPECT_EQ(post("/api/backup", Json::object()).status, 401);
}

TEST_F(SettingsMaintenanceTest, BackupsWhileOtherWritesRun) {
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  // The writer adds cases to B through the store without pause and counts each finished one, until
  // stop is set after the last round.
  std::thread writer([&] {
    while (!stop) {
      store().create_case({{"caseNo", "W-" + std::to_string(written.load())},
                           {"insured", "写入方"},
                           {"recoverTarget", 1}},
                          tenant_b_, "writer");
      ++written;
    }
  });
  for (int round = 0; round < 5; ++round) {
    // Each round takes its own second, 09:05:10 to 09:05:14, so each backup gets its own file.
    clock::set_fixed_local("2025-03-03 09:05:1" + std::to_string(round));
    // Read before the backup starts: each case counted here was already committed, so the copy
    // must hold at least that many.
    int committed_before = written.load();
    Answer answer = post("/api/backup", Json::object(), mgr_a_);
    ASSERT_EQ(answer.status, 200) << answer.body;
    std::string file = answer.json["file"];
    Connection opened(file);
    EXPECT_EQ(opened.query_one("PRAGMA integrity_check")["integrity_check"], "ok");
    long long cases = opened.query_one("SELECT count(*) AS n FROM cases")["n"].get<long long>();
    EXPECT_GE(cases, committed_before) << round;
  }
  stop = true;
  writer.join();
  EXPECT_GT(written.load(), 0);
}

TEST_F(SettingsMaintenanceTest, FailedBackupIsReportedWithoutAuditRow) {
  // The backup folder is replaced by a file, so nothing can be written there.
  files::remove_tree_quietly(layout().backup);
  files::write_all(layout().backup, "not a folder");
  Answer answer = post("/api/backup", Json::object(), mgr_a_);
  EXPECT_EQ(answer.status, 500);
  // A backup is audited only when it succeeds.
  EXPECT_EQ(audit_rows("data.backup").size(), 0u);
}

TEST_F(SettingsMaintenanceTest, ClearingRemovesTheInstitutionsCaseDataAndFilesOnly) {
  // Two full cases in A and one in B, so B's tables each hold one row once A is cleared.
  full_case(handler_a_, "A-1");
  full_case(handler_a_, "A-2");
  full_case(handler_b_, "B-1");
  const std::string folder_a = layout().files + "/" + tenant_a_;
  const std::string folder_b = layout().files + "/" + tenant_b_;
  ASSERT_TRUE(files::is_directory(folder_a));
  // A's audit rows are counted to show that clearing keeps them and adds exactly one.
  std::size_t audit_before = store().audit_logs(tenant_a_, -1).size();

  // root has no institution to clear and gets 400, and a handler gets 403; neither attempt removes
  // anything.
  Answer refused = del("/api/data/all", root_);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.error(), "请在机构账号下执行清空操作");
  EXPECT_EQ(del("/api/data/all", handler_a_).status, 403);
  EXPECT_EQ(rows_of("cases", tenant_a_), 2);

  Answer cleared = del("/api/data/all", mgr_a_);
  EXPECT_EQ(cleared.json, Json({{"ok", true}}));
  for (const char* table : ENTRY_TABLES) {
    EXPECT_EQ(rows_of(table, tenant_a_), 0) << table;
    EXPECT_EQ(rows_of(table, tenant_b_), 1) << table;
  }
  EXPECT_FALSE(files::exists(folder_a));
  EXPECT_TRUE(files::is_directory(folder_b));
  Json row = last_audit("data.clear_all");
  EXPECT_EQ(row["tenant_id"], tenant_a_);
  EXPECT_EQ(row["username"], "mgrA");
  EXPECT_EQ(store().audit_logs(tenant_a_, -1).size(), audit_before + 1);
  // Only case data and files go; the institution and its accounts remain.
  EXPECT_FALSE(store().get_tenant(tenant_a_).is_null());
  EXPECT_FALSE(sign_in("handlerA").empty());

  // Clearing again (nothing left, no folder) is no error.
  EXPECT_EQ(del("/api/data/all", mgr_a_).status, 200);
}

TEST_F(SettingsMaintenanceTest, TenantIdsWithPathCharactersCannotClear) {
  // Ids that would name the files folder itself or a place outside it.
  const std::string sentinel = layout().root + "/outside/keep.txt";
  // One file outside the files folder and one directly inside it; both must survive every attempt.
  files::make_dirs(layout().root + "/outside");
  files::write_all(sentinel, "keep");
  files::write_all(layout().files + "/keep.txt", "keep");
  int n = 0;
  // Each id gets a fresh tenant_admin named odd0, odd1 and so on; the empty entry is sent as a
  // null tenantId.
  for (const std::string tenant : {"..", "../outside", ".", "a/b", "..\\outside", ""}) {
    std::string name = "odd" + std::to_string(n++);
    Answer made = post("/api/users",
                       {{"username", name},
                        {"password", PASSWORD},
                        {"role", "tenant_admin"},
                        {"tenantId", tenant.empty() ? Json(nullptr) : Json(tenant)}},
                       root_);
    if (tenant.empty()) {
      // An account below the platform administrator always has an institution.
      EXPECT_EQ(made.status, 400);
      continue;
    }
    ASSERT_EQ(made.status, 200) << made.body;
    // The case is made straight through the store, so each odd institution holds a row that a
    // clear reaching the database would delete.
    store().create_case({{"caseNo", "K-1"}, {"insured", "甲"}, {"recoverTarget", 1}}, tenant, "t");
    Answer answer = del("/api/data/all", sign_in(name));
    EXPECT_EQ(answer.status, 400) << tenant;
    EXPECT_EQ(answer.error(), "机构编号不合法，无法清空") << tenant;
    // The case is still there, so the id was refused before anything was removed.
    EXPECT_EQ(rows_of("cases", tenant), 1) << tenant;
  }
  EXPECT_EQ(files::read_all(sentinel), "keep");
  EXPECT_EQ(files::read_all(layout().files + "/keep.txt"), "keep");
  // Besides both marker files, the database is still in place and no clear was audited.
  EXPECT_TRUE(files::exists(layout().db));
  EXPECT_EQ(audit_rows("data.clear_all").size(), 0u);
}

TEST_F(SettingsMaintenanceTest, DemoRestore) {
  Answer first = post("/api/demo/restore", Json::object(), mgr_a_);
  ASSERT_EQ(first.status, 200) << first.body;
  // The first restore makes the platform administrator, the institution, three users and five
  // cases; the audit detail writes the same counts as Python-style text with True and False.
  EXPECT_EQ(first.json["created"],
            Json({{"super", true}, {"tenant", true}, {"users", 3}, {"cases", 5}}));
  EXPECT_EQ(last_audit("data.restore_demo")["detail"],
            "{'super': True, 'tenant': True, 'users': 3, 'cases': 5}");

  // A second restore finds everything present and creates nothing.
  Answer again = post("/api/demo/restore", Json::object(), mgr_a_);
  EXPECT_EQ(again.json,
            Json({{"ok", true},
                  {"created", {{"super", false}, {"tenant", false}, {"users", 0}, {"cases", 0}}}}));
  Json row = last_audit("data.restore_demo");
  EXPECT_EQ(row["detail"], "{'super': False, 'tenant': False, 'users': 0, 'cases': 0}");
  EXPECT_EQ(row["tenant_id"], tenant_a_);
  EXPECT_EQ(post("/api/demo/restore", Json::object(), handler_a_).status, 403);

  // Clearing the default institution, then restoring: the cases come back while no
  // institution holds a case, and not while another one does.
  std::string default_tenant = store().list_cases(std::nullopt)[0]["tenantId"];
  make_user("defaultAdmin", "tenant_admin", default_tenant);
  std::string default_admin = sign_in("defaultAdmin");
  ASSERT_EQ(del("/api/data/all", default_admin).status, 200);
  EXPECT_EQ(rows_of("cases", default_tenant), 0);
  Answer restored = post("/api/demo/restore", Json::object(), default_admin);
  // Restored while no institution holds a case, the five cases come back, and three payments with
  // them.
  EXPECT_EQ(restored.json["created"]["cases"], 5);
  EXPECT_EQ(rows_of("cases", default_tenant), 5);
  EXPECT_EQ(rows_of("payments", default_tenant), 3);

  create_case(handler_b_, "B-1");
  ASSERT_EQ(del("/api/data/all", default_admin).status, 200);
  // B now holds a case, so after another clear the restore adds none.
  EXPECT_EQ(post("/api/demo/restore", Json::object(), default_admin).json["created"]["cases"], 0);
  EXPECT_EQ(rows_of("cases", default_tenant), 0);
}

}  // namespace
}  // namespace qelvan::api::testing
