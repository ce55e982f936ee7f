// The backup endpoints: the list and its rights, checking one again, a whole-database restore
// while eight clients read and write, and the second folder named in the settings.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "api_fixture.hpp"
#include "app/api/backup_status.hpp"
#include "app/platform/files.hpp"
#include "app/store/store.hpp"

namespace qelvan::api::testing {
namespace {

// Fixture with two tenants, a super admin, a tenant admin and a handler in A, and a handler in B,
// each signed in once; the tests use these tokens to check who may see and do what.
class BackupEndpointsTest : public ApiTest {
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

  //! An on-request backup made through the API; its file.
  std::string backup_now() {
    // The backup is made as root; the file in the answer is what verify and restore take.
    Answer made = post("/api/backup", Json::object(), root_);
    EXPECT_EQ(made.status, 200) << made.body;
    return made.json.value("file", "");
  }

  std::string tenant_a_, tenant_b_, root_, mgr_a_, handler_a_, handler_b_;
};

TEST_F(BackupEndpointsTest, TheListIsForAdministratorsAndNamesOnlyListedFiles) {
  create_case(handler_a_, "A-1");
  create_case(handler_b_, "B-1");
  // Makes one automatic backup now; the last test shows how true changes this.
  run_automatic_backup(state(), false);

  // A handler gets 403, and a request without a token gets 401.
  EXPECT_EQ(get("/api/backups", handler_a_).status, 403);
  EXPECT_EQ(get("/api/backups").status, 401);

  Answer all = get("/api/backups", root_);
  ASSERT_EQ(all.status, 200) << all.body;
  ASSERT_EQ(all.json["backups"].size(), 1u);
  const Json& one = all.json["backups"][0];
  EXPECT_EQ(keys_of(one), (std::vector<std::string>{"file", "name", "kind", "folder", "createdAt",
                                                    "size", "verified", "sha256", "counts",
                                                    "checkedAt", "problem"}));
  EXPECT_EQ(one["kind"], "auto");
  EXPECT_EQ(one["folder"], "main");
  EXPECT_EQ(one["verified"], true);
  // counts has one entry per tenant, that tenant's number of cases when the backup was made.
  EXPECT_EQ(one["counts"].size(), 2u);
  EXPECT_EQ(one["counts"][tenant_a_], 1);
  EXPECT_EQ(one["counts"][tenant_b_], 1);
  // newestVerifiedAt is the creation time of the newest verified backup, here the only one.
  EXPECT_EQ(all.json["newestVerifiedAt"], one["createdAt"]);

  // An institution's administrator sees the counts of the own institution only.
  Answer mine = get("/api/backups", mgr_a_);
  ASSERT_EQ(mine.status, 200);
  // Besides restricting the list, this shows a tenant admin may also verify a listed backup, as
  // done next.
  EXPECT_EQ(mine.json["backups"][0]["counts"], Json({{tenant_a_, 1}}));

  // Checking again: only a listed file is ever opened.
  Answer checked = post("/api/backups/verify", {{"file", one["file"]}}, mgr_a_);
  ASSERT_EQ(checked.status, 200) << checked.body;
  EXPECT_EQ(checked.json["backup"]["verified"], true);
  struct Refused {
    Json body;
    const char* message;
  };
  // Each refusal is tried on verify and on full restore: a system file, the live database, the
  // manifest in the backup folder or a listed path with ".." appended get the not-listed message,
  // and a missing or non-string file gets the choose-a-backup message.
  const Refused refused[] = {
      {{{"file", "/etc/passwd"}}, "所选备份不存在或不在备份列表中"},
      {{{"file", layout().db}}, "所选备份不存在或不在备份列表中"},
      {{{"file", layout().backup + "/auto/manifest.json"}}, "所选备份不存在或不在备份列表中"},
      {{{"file", one["file"].get<std::string>() + "/../../data/qelvan.db"}},
       "所选备份不存在或不在备份列表中"},
      {{{"file", 5}}, "请选择一个备份"},
      {Json::object(), "请选择一个备份"},
  };
  for (const Refused& r : refused) {
    for (const char* path : {"/api/backups/verify", "/api/restore"}) {
      Answer answer = post(path, r.body, root_);
      EXPECT_EQ(answer.status, 400) << path << " " << r.body.dump();
      EXPECT_EQ(answer.error(), r.message) << path << " " << r.body.dump();
    }
  }
  // Only the super admin may restore the whole database; the tenant admin's refusal writes no
  // restore audit row.
  Answer not_super = post("/api/restore", {{"file", one["file"]}}, mgr_a_);
  EXPECT_EQ(not_super.status, 403);
  EXPECT_EQ(not_super.error(), "只有平台管理员可以恢复整个数据库");
  EXPECT_TRUE(last_audit("data.restore").is_null());
}

TEST_F(BackupEndpointsTest, ARestoreWhileEightClientsReadAndWriteNeverMixesTheTwoDatabases) {
  // Five A cases go into the backup, and five LATER cases exist only in the live database.
  for (int i = 0; i < 5; ++i) create_case(handler_a_, "A-" + std::to_string(i));
  std::string backup = backup_now();
  for (int i = 0; i < 5; ++i) create_case(handler_a_, "LATER-" + std::to_string(i));

  std::vector<std::string> tokens;
  // Eight separate sessions of one user, one per client thread.
  for (int i = 0; i < 8; ++i) tokens.push_back(sign_in("handlerA"));
  std::atomic<bool> stop{false};
  std::atomic<int> answers_before{0}, answers_after{0};
  std::mutex faults_mutex;
  std::vector<std::string> faults;
  auto fault = [&](std::string text) {
    std::lock_guard<std::mutex> lock(faults_mutex);
    faults.push_back(std::move(text));
  };
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      // Even rounds list cases and odd rounds create a W case, so reads and writes interleave.
      for (int n = 0; !stop; ++n) {
        if (n % 2 == 0) {
          Answer list = get("/api/cases", tokens[t]);
          // Once the restore has ended every session a 401 is expected, so the thread stops
          // without recording a fault.
          if (list.status == 401) return;  // the restore ended the session
          if (list.status != 200) return fault("list answered " + std::to_string(list.status));
          std::set<std::string> numbers;
          for (const Json& c : list.json["cases"]) numbers.insert(c["caseNo"].get<std::string>());
          int later = 0, written = 0, kept = 0;
          for (const std::string& no : numbers) {
            later += no.rfind("LATER-", 0) == 0;
            written += no.rfind("W-", 0) == 0;
            kept += no.rfind("A-", 0) == 0;
          }
          // The old database shows all five LATER cases; the restored one shows no LATER and no W
          // case, both being newer than the backup. Any other mixture, or missing A cases, means
          // one answer read from both databases.
          bool old_database = later == 5;
          bool restored = later == 0 && written == 0;
          if (kept != 5 || !(old_database || restored)) {
            return fault("mixed answer: " + std::to_string(later) + " later, " +
                         std::to_string(written) + " written, " + std::to_string(kept) + " kept");
          }
          // Counts which database each good list came from; at least one must come before the
          // restore.
          ++(old_database ? answers_before : answers_after);
        } else {
          Json body = {{"caseNo", "W-" + std::to_string(t) + "-" + std::to_string(n)},
                       {"insured", "某公司"}, {"recoverTarget", 1000}};
          Answer made = post("/api/cases", body, tokens[t]);
          if (made.status == 401) return;
          if (made.status != 200) return fault("create answered " + std::to_string(made.status) + " " + made.body);
        }
      }
    });
  }
  // Clients run for 300 ms before the restore and 100 ms after it, so requests overlap it on both
  // sides.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Answer restored = post("/api/restore", {{"file", backup}}, root_);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // stop ends the loops of clients still running; the others have already returned on 401.
  stop = true;
  for (auto& c : clients) c.join();
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_GT(answers_before.load(), 0);

  // Every session ended; signing in again shows the backup's cases.
  EXPECT_EQ(get("/api/cases", root_).status, 401);
  EXPECT_EQ(state().sessions.size(), 0u);
  std::string again = sign_in("handlerA");
  Answer list = get("/api/cases", again);
  ASSERT_EQ(list.status, 200);
  std::set<std::string> numbers;
  for (const Json& c : list.json["cases"]) numbers.insert(c["caseNo"].get<std::string>());
  // Only the five cases from before the backup remain; the LATER and W cases are gone.
  EXPECT_EQ(numbers, (std::set<std::string>{"A-0", "A-1", "A-2", "A-3", "A-4"}));
  Json audit = last_audit("data.restore");
  ASSERT_FALSE(audit.is_null());
  // The audit detail is the backup's file name without its folder.
  EXPECT_EQ(audit["detail"], std::filesystem::path(backup).filename().string());

  // The database as it was before the restore is listed as a safety copy.
  std::string root_again = sign_in("root");
  Answer backups = get("/api/backups", root_again);
  int safety = 0;
  for (const Json& b : backups.json["backups"]) {
    // The safety copy is the file the restore answer named, and it holds at least the ten A cases
    // from before the restore, plus any W cases the clients wrote.
    if (b["kind"] == "safety") {
      ++safety;
      EXPECT_EQ(b["file"], restored.json["safety"]);
      EXPECT_EQ(b["verified"], true);
      EXPECT_GE(b["counts"][tenant_a_].get<int>(), 10);
    }
  }
  EXPECT_EQ(safety, 1);
}

TEST_F(BackupEndpointsTest, TheSecondFolderIsSavedInTheSettingsAndItsTroubleShown) {
  // The second folder must be an absolute path; a relative path or a number is refused.
  Answer relative = post("/api/settings", {{"backupDir", "usb/backups"}}, root_);
  EXPECT_EQ(relative.status, 400);
  EXPECT_EQ(relative.error(), "第二备份文件夹必须是完整路径（例如 /media/usb/备份）");
  EXPECT_EQ(post("/api/settings", {{"backupDir", 7}}, root_).status, 400);

  std::string missing = layout().root + "/no-such-usb";
  // The spaces around the path are trimmed before saving; a folder that does not exist yet is
  // accepted, and a handler can read the setting.
  ASSERT_EQ(post("/api/settings", {{"backupDir", "  " + missing + " "}}, root_).status, 200);
  EXPECT_EQ(get("/api/settings", handler_a_).json["backupDir"], missing);
  // The main backup still succeeds and is verified, while the missing second folder shows in
  // secondProblem, not in lastError.
  run_automatic_backup(state(), false);
  Answer listed = get("/api/backups", root_);
  EXPECT_EQ(listed.json["secondDir"], missing);
  EXPECT_NE(listed.json["secondProblem"].get<std::string>().find("不存在"), std::string::npos);
  EXPECT_EQ(listed.json["lastError"], "");
  ASSERT_EQ(listed.json["backups"].size(), 1u);
  EXPECT_EQ(listed.json["backups"][0]["verified"], true);

  // Once the folder is there the next backup lands in both and the trouble is gone.
  files::make_dirs(missing);
  // With the folder created, the next backup is listed under both folders and secondProblem is
  // empty.
  run_automatic_backup(state(), false);
  listed = get("/api/backups", root_);
  EXPECT_EQ(listed.json["secondProblem"], "");
  std::set<std::string> folders;
  for (const Json& b : listed.json["backups"]) folders.insert(b["folder"].get<std::string>());
  EXPECT_EQ(folders, (std::set<std::string>{"main", "second"}));

  // A false value takes the second folder away.
  ASSERT_EQ(post("/api/settings", {{"backupDir", nullptr}}, root_).status, 200);
  // A null value clears the setting, and the backup_dir key is removed from the config file rather
  // than left empty.
  EXPECT_EQ(get("/api/settings", root_).json["backupDir"], "");
  EXPECT_FALSE(Json::parse(files::read_all(layout().config)).contains("backup_dir"));
}

TEST_F(BackupEndpointsTest, AnInstitutionsAdministratorPreviewsAndRestoresTheOwnCasesOnly) {
  create_case(handler_a_, "A-1");
  create_case(handler_b_, "B-1");
  std::string backup = backup_now();
  std::string gone = create_case(handler_a_, "A-2")["id"];
  create_case(handler_b_, "B-2");

  // A handler may not use the institution restore; the super admin must name a tenant, and an
  // unknown tenant id is refused.
  EXPECT_EQ(post("/api/restore/institution", {{"file", backup}, {"preview", true}}, handler_a_).status,
            403);
  Answer no_tenant = post("/api/restore/institution", {{"file", backup}, {"preview", true}}, root_);
  EXPECT_EQ(no_tenant.status, 400);
  EXPECT_EQ(no_tenant.error(), "请选择要恢复的机构");
  Answer unknown = post("/api/restore/institution",
                        {{"file", backup}, {"preview", true}, {"tenantId", "t_nope"}}, root_);
  EXPECT_EQ(unknown.error(), "机构不存在");

  // The administrator of A names B: it is A's cases that are compared.
  Answer preview = post("/api/restore/institution",
                        {{"file", backup}, {"preview", true}, {"tenantId", tenant_b_}}, mgr_a_);
  // For a tenant admin the tenantId in the body is set aside and A's cases are compared: A-2 would
  // go, A-1 stays the same and none come back, and the preview changes nothing.
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.json["preview"]["go"], 1);
  EXPECT_EQ(preview.json["preview"]["goCases"], Json::array({"A-2"}));
  EXPECT_EQ(preview.json["preview"]["comeBack"], 0);
  EXPECT_EQ(preview.json["preview"]["same"], 1);
  EXPECT_FALSE(store().get_case(gone).is_null());

  // Without a tenantId the admin's own tenant is restored: A-2 is deleted, B's two cases are
  // untouched, and the audit row is filed under A.
  Answer done = post("/api/restore/institution", {{"file", backup}, {"preview", false}}, mgr_a_);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_TRUE(store().get_case(gone).is_null());
  EXPECT_EQ(store().list_cases(tenant_b_).size(), 2u);
  Json audit = last_audit("data.restore_institution");
  EXPECT_EQ(audit["tenant_id"], tenant_a_);
  EXPECT_EQ(audit["detail"], std::filesystem::path(backup).filename().string());
  // Sessions go on.
  EXPECT_EQ(get("/api/cases", handler_a_).status, 200);
}

TEST_F(BackupEndpointsTest, AStartUpBackupIsMadeOnlyWhenTheNewestIsADayOld) {
  // With true a backup is made only when the newest is at least a day old: the first call makes
  // one, the second, right after, makes none.
  run_automatic_backup(state(), true);
  ASSERT_EQ(get("/api/backups", root_).json["backups"].size(), 1u);
  run_automatic_backup(state(), true);
  EXPECT_EQ(get("/api/backups", root_).json["backups"].size(), 1u);
}

}  // namespace
}  // namespace qelvan::api::testing
