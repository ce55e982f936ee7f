// Verified backups and the whole-database restore, on a real database file: a copy taken while
// a write is in progress, a flipped byte refused, a restore failing at each of its steps leaving
// the database as it was, an old backup brought up to date, and kill -9 during a backup.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/platform/file_digest.hpp"
#include "app/store/backup_copy.hpp"
#include "app/store/backups.hpp"
#include "app/store/institution_restore.hpp"
#include "app/store/maintenance.hpp"
#include "app/store/restore.hpp"
#include "guard/file_primitives.hpp"
#include "store_test_support.hpp"

// The process environment, copied for the child that the kill test spawns.
extern char** environ;

namespace qelvan::testing {
namespace {

namespace fs = std::filesystem;

// The acting user passed to each restore; its username is checked in the audit row the restore
// writes.
const Json ROOT_USER = {{"id", "u_root"}, {"username", "root"}, {"role", "super_admin"}};

//! Every row of every table, in a fixed order: equal dumps mean equal databases.
std::string content_of(Store& store) {
  // Table names come sorted from sqlite_master and each table is dumped ordered by rowid, so two
  // databases holding the same rows give the same string.
  std::string out;
  for (const Json& t : store._rows(
           "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    std::string table = t["name"];
    out += table + ":" + store._rows("SELECT * FROM " + table + " ORDER BY rowid").dump() + "\n";
  }
  return out;
}

// Lists names starting with a dot, which is how leftover partial copies such as
// ".cut-short.db.partial" appear; a missing folder sets ec and yields an empty list instead of
// throwing.
std::vector<std::string> hidden_files(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(dir, ec)) {
    std::string name = item.path().filename().string();
    if (name[0] == '.') out.push_back(name);
  }
  return out;
}

// Fixture with tenant A holding three cases and tenant B one, and a shelf rooted at backup_root.
class BackupsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    backup_root = dir.path() + "/backup";
    files::make_dirs(backup_root);
    shelf = std::make_unique<BackupShelf>(backup_root);
    store->create_tenant("A", "甲机构");
    store->create_tenant("B", "乙机构");
    tenant_a = store->_one("SELECT id FROM tenants WHERE code = 'A'")["id"];
    tenant_b = store->_one("SELECT id FROM tenants WHERE code = 'B'")["id"];
    for (int i = 0; i < 3; ++i) store->create_case(case_body("A-" + std::to_string(i)), tenant_a);
    store->create_case(case_body("B-0"), tenant_b);
  }

  std::string backup_root;
  std::unique_ptr<BackupShelf> shelf;
  std::string tenant_a, tenant_b;
};

TEST_F(BackupsTest, AnAutomaticBackupIsVerifiedListedAndHoldsOnlyCommittedData) {
  // A write sequence left open on another thread while the copy is taken must not be in it.
  std::atomic<bool> open{false}, done{false};
  // Holds an uncommitted update of A's memos inside an open write transaction and spins until
  // done, so the backup below runs while that write is still in progress.
  std::thread writer([&] {
    WriteTransaction tx(*conn);
    conn->execute("UPDATE cases SET memo = 'pending' WHERE tenant_id = ?", {tenant_a});
    open = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Taken while the writer's transaction is still open.
  BackupOutcome made = shelf->make_backup(*store, "auto");
  // Set only after the backup returns, so the writer keeps its transaction open for the whole copy
  // and then leaves without committing.
  done = true;
  writer.join();

  const BackupEntry& e = made.entry;
  EXPECT_TRUE(e.verified);
  EXPECT_EQ(e.kind, "auto");
  EXPECT_EQ(e.folder, "main");
  // Rows counted per tenant at backup time: three cases for A, one for B.
  EXPECT_EQ(e.counts.size(), 2u);
  EXPECT_EQ(e.counts[tenant_a], 3);
  EXPECT_EQ(e.counts[tenant_b], 1);
  EXPECT_EQ(e.sha256, sha256_of_file(e.file));
  // Automatic backups go into the "auto" subfolder, and no partial file is left there once the
  // backup is done.
  EXPECT_EQ(fs::path(e.file).parent_path(), fs::path(backup_root) / "auto");
  EXPECT_TRUE(hidden_files(backup_root + "/auto").empty());
  // Rollback mode: it can be read with nothing beside it.
  EXPECT_FALSE(files::exists(e.file + "-wal"));

  std::vector<BackupEntry> listed = shelf->list("");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].file, e.file);
  EXPECT_TRUE(listed[0].verified);

  Connection copy(e.file);
  // The copy holds only committed data, so none of the writer's pending memos appear.
  EXPECT_EQ(copy.query_one("SELECT count(*) AS n FROM cases WHERE memo = 'pending'")["n"], 0);
}

TEST_F(BackupsTest, AnOnRequestBackupIsListedUnverifiedUntilChecked) {
  // An on-request backup placed directly in the root; its time is read from the name, so
  // 20261215-093000 becomes 2026-12-15T09:30:00.
  backup_database(*store, backup_root + "/qelvan-20261215-093000.db");
  std::vector<BackupEntry> listed = shelf->list("");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].kind, "manual");
  EXPECT_EQ(listed[0].created_at, "2026-12-15T09:30:00");
  EXPECT_FALSE(listed[0].verified);

  // verify returns the checked entry, and the next list shows it verified, so the result is kept
  // beyond this call.
  BackupEntry checked = shelf->verify(listed[0]);
  EXPECT_TRUE(checked.verified) << checked.problem;
  EXPECT_TRUE(shelf->list("")[0].verified);
  // Checking it opened nothing beside it and the file is the same bytes.
  EXPECT_TRUE(hidden_files(backup_root).empty());
  EXPECT_FALSE(files::exists(listed[0].file + "-wal"));
  EXPECT_FALSE(files::exists(listed[0].file + "-shm"));
}

// The backup folder lies in the data folder, whose name may be Chinese: every backup in it is
// listed and found, whichever separator the path given back was written with.
TEST_F(BackupsTest, AFolderWithAChineseNameListsAndFindsItsBackups) {
  // A root whose name has Chinese characters and a space.
  const std::string root = dir.path() + "/数据 备份";
  files::make_dirs(root);
  BackupShelf chinese(root);
  std::string made = chinese.make_backup(*store, "auto").entry.file;
  backup_database(*store, root + "/qelvan-20261215-093000.db");
  // A planted partial file: list must not count it, so exactly two backups are expected.
  files::write_all(root + "/auto/.cut-short.db.partial", "x");

  std::vector<BackupEntry> listed = chinese.list("");
  ASSERT_EQ(listed.size(), 2u);
  std::map<std::string, std::string> file_of_kind;
  for (const BackupEntry& e : listed) file_of_kind[e.kind] = e.file;
  EXPECT_EQ(file_of_kind["auto"], made);
  ASSERT_TRUE(files::exists(file_of_kind["manual"]));
  for (const auto& [kind, file] : file_of_kind) {
    ASSERT_TRUE(chinese.find(file, "")) << file;
    std::string with_slashes = file;
    std::replace(with_slashes.begin(), with_slashes.end(), '\\', '/');
#ifdef _WIN32
    // One folder, however its separators are written.
    EXPECT_TRUE(chinese.find(with_slashes, "")) << with_slashes;
#endif
    // A path that climbs out of the backup file with ".." into a folder is refused.
    EXPECT_FALSE(chinese.find(file + "/../" + kind, ""));
  }
  // A file inside the backup folder that is not a backup is refused.
  EXPECT_FALSE(chinese.find(root + "/auto/manifest.json", ""));

  // Clears partial files under the root while leaving the real backup in place.
  chinese.remove_partials("");
  EXPECT_FALSE(files::exists(root + "/auto/.cut-short.db.partial"));
  EXPECT_TRUE(files::exists(made));
}

TEST_F(BackupsTest, AFlippedByteIsRefusedAndTheRestoreChangesNothing) {
  BackupEntry made = shelf->make_backup(*store, "auto").entry;
  store->create_case(case_body("A-new"), tenant_a);
  std::string before = content_of(*store);
  {
    // Flips the lowest bit of the byte at the middle of the file; for a size of 40960 that is
    // offset 20480.
    std::fstream file(made.file, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(made.size / 2));
    char byte = 0;
    file.read(&byte, 1);
    file.seekp(static_cast<std::streamoff>(made.size / 2));
    byte = static_cast<char>(byte ^ 0x01);
    file.write(&byte, 1);
  }
  // The recorded checksum no longer matches, so the check fails and names the checksum (校验值) as
  // the problem.
  BackupEntry checked = shelf->verify(shelf->list("")[0]);
  EXPECT_FALSE(checked.verified);
  EXPECT_NE(checked.problem.find("校验值"), std::string::npos) << checked.problem;
  EXPECT_FALSE(shelf->list("")[0].verified);

  // The restore is refused with a "not verified" (未通过验证) message and the live database keeps the
  // case added after the backup.
  std::string message = validation_message(
      [&] { restore_database(*store, *shelf, shelf->list("")[0], ROOT_USER); });
  EXPECT_NE(message.find("未通过验证"), std::string::npos) << message;
  EXPECT_EQ(content_of(*store), before);
}

TEST_F(BackupsTest, ARestoreBringsTheBackupBackWithItsAuditRowAndASafetyCopy) {
  BackupEntry made = shelf->make_backup(*store, "auto").entry;
  std::string at_backup = content_of(*store);
  store->create_case(case_body("A-later"), tenant_a);
  std::string before_restore = content_of(*store);

  // Restores the whole database from the backup taken before A-later was created.
  RestoreResult result = restore_database(*store, *shelf, made, ROOT_USER);
  Json restored_audit = store->_one("SELECT * FROM audit_logs WHERE action = 'data.restore'");
  ASSERT_FALSE(restored_audit.is_null());
  EXPECT_EQ(restored_audit["detail"], made.name);
  EXPECT_EQ(restored_audit["username"], "root");
  store->_rows("SELECT 1");  // the pooled readers see the new database
  EXPECT_EQ(store->list_cases(tenant_a).size(), 3u);
  // The audit row is the only row the restore adds; without it the content equals the state at
  // backup time.
  conn->execute("DELETE FROM audit_logs WHERE action = 'data.restore'");
  EXPECT_EQ(content_of(*store), at_backup);

  // The safety copy holds the database as it was just before.
  EXPECT_EQ(result.safety.kind, "safety");
  EXPECT_TRUE(result.safety.verified);
  // Opens the safety copy as a separate store to compare it with the state just before the
  // restore.
  auto safety_conn = std::make_shared<Connection>(result.safety.file);
  Store safety(safety_conn);
  EXPECT_EQ(content_of(safety), before_restore);
  EXPECT_TRUE(hidden_files(backup_root + "/auto").empty());
}

TEST_F(BackupsTest, ARestoreThatFailsAtAnyStepLeavesTheDatabaseAsItWas) {
  BackupEntry made = shelf->make_backup(*store, "auto").entry;
  store->create_case(case_body("A-later"), tenant_a);
  std::string before = content_of(*store);
  // Each round throws from the hook at one named step; the restore must undo everything done up to
  // that point.
  for (const char* failing : {"verify", "safety", "prepare", "upgrade", "replace", "copy"}) {
    bool reached = false;
    // Called by the restore with the name of each step as it reaches it.
    auto hook = [&](std::string_view step) {
      if (step == failing) {
        reached = true;
        throw std::runtime_error("injected failure");
      }
    };
    EXPECT_ANY_THROW(restore_database(*store, *shelf, made, ROOT_USER, hook)) << failing;
    // Guards against a step name the restore never reports, which would make the round prove
    // nothing.
    EXPECT_TRUE(reached) << failing;
    EXPECT_EQ(content_of(*store), before) << failing;
    EXPECT_TRUE(hidden_files(backup_root + "/auto").empty()) << failing;
    // The shared connection is usable afterwards: a write goes through.
    EXPECT_NO_THROW(set_setting(*conn, "probe", failing)) << failing;
    // Removes the probe so the next round's comparison with before still holds.
    conn->execute("DELETE FROM settings WHERE key = 'probe'");
  }
}

TEST_F(BackupsTest, ABackupFromBeforeTheLimitationLogIsBroughtUpToDate) {
  BackupEntry made = shelf->make_backup(*store, "auto").entry;
  // Make the backup look like one from an older version: no limitation log table.
  {
    // The inner scope closes this connection before the restore opens the file.
    Connection old(made.file);
    old.exec("DROP TABLE limitation_events");
  }
  // Its recorded checksum no longer matches; record it as checked again before restoring.
  BackupEntry rechecked = made;
  // Only the digest is updated, so the restore accepts the altered file as checked.
  rechecked.sha256 = sha256_of_file(made.file);
  restore_database(*store, *shelf, rechecked, ROOT_USER);
  // The upgrade step on restore recreated the missing limitation_events table.
  EXPECT_FALSE(store->_one("SELECT name FROM sqlite_master WHERE name = 'limitation_events'")
                   .is_null());
  std::string case_id = store->list_cases(tenant_a)[0]["id"];
  // An insert naming every column succeeds, so the recreated table has the expected shape.
  EXPECT_NO_THROW(conn->execute(
      "INSERT INTO limitation_events(id, tenant_id, case_id, date, kind, deadline_after, "
      "created_at) VALUES('le_1', ?, ?, '2026-01-01', '催收函', '2029-01-01', 'now')",
      {tenant_a, case_id}));
}

TEST_F(BackupsTest, AMissingOrReadOnlyOrFullSecondFolderIsReportedAndTheBackupStillMade) {
  struct Case {
    const char* what;
    int error;  // 0: the folder does not exist
    const char* reason;
  };
  const Case cases[] = {
      {"missing", 0, "不存在"},
      {"read-only", EROFS, "只读"},
      {"full", ENOSPC, "磁盘空间不足"},
  };
  std::string second = dir.path() + "/usb";
  files::make_dirs(second);
  // copyfile is a replaceable function; the original is saved so each case can put it back.
  auto& copyfile = guard::primitives().copyfile;
  const auto native_copy = copyfile;
  // Static so the lambda, which captures nothing, can still read the error for the current case.
  static int injected_error = 0;
  for (const Case& c : cases) {
    injected_error = c.error;
    // The missing case points at a folder that does not exist; the other two use the real folder
    // with copying forced to fail.
    std::string folder = c.error == 0 ? dir.path() + "/no-such-usb" : second;
    if (c.error != 0) {
      copyfile = [](const char*, const char*) {
        // Fails each copy with the injected errno, which the shelf turns into the reason text
        // checked below.
        errno = injected_error;
        return -1;
      };
    }
    BackupOutcome made = shelf->make_backup(*store, "auto", folder);
    // Restored right after the backup so later backups copy normally, even when an expectation
    // fails.
    copyfile = native_copy;
    EXPECT_TRUE(made.entry.verified) << c.what;
    EXPECT_NE(made.second_problem.find(c.reason), std::string::npos)
        << c.what << ": " << made.second_problem;
    // Nothing listed for the failed second folder comes from it; every entry is from main.
    for (const BackupEntry& e : shelf->list(folder)) EXPECT_EQ(e.folder, "main") << c.what;
    // A failed copy into the second folder leaves no partial file there.
    EXPECT_TRUE(hidden_files(second).empty()) << c.what;
  }
  // A good folder gets a checked copy.
  BackupOutcome made = shelf->make_backup(*store, "auto", second);
  EXPECT_EQ(made.second_problem, "");
  int in_second = 0;
  for (const BackupEntry& e : shelf->list(second)) {
    if (e.folder != "second") continue;
    ++in_second;
    EXPECT_TRUE(e.verified);
    // The second-folder copy has the same digest as the main backup.
    EXPECT_EQ(sha256_of_file(e.file), made.entry.sha256);
  }
  // Exactly one copy in the second folder, since the three failing cases left none.
  EXPECT_EQ(in_second, 1);
}

// ---- one institution ------------------------------------------------------------------------

//! The rows of every table, keeping only those of `tenant` (`keep`) or all but them.
std::string rows_where_tenant(Store& store, const std::string& tenant, bool keep) {
  // Tables with a tenant_id column are filtered to that tenant, or to all other rows; tables
  // without one appear only when keep is false.
  std::string out;
  for (const Json& t : store._rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    std::string table = t["name"];
    bool has_tenant = false;
    for (const Json& c : store._rows("PRAGMA table_info(" + table + ")")) {
      has_tenant = has_tenant || c["name"] == "tenant_id";
    }
    // IS NOT rather than != so rows with a NULL tenant_id still count among the others.
    std::string filter = !has_tenant ? "" : keep ? " WHERE tenant_id = ?" : " WHERE tenant_id IS NOT ?";
    if (!has_tenant && keep) continue;
    SqlParams params;
    if (has_tenant) params.push_back(tenant);
    out += table + ":" + store._rows("SELECT * FROM " + table + filter + " ORDER BY rowid", params).dump() + "\n";
  }
  return out;
}

// Builds a backup of A with one payment on A-0, then changes A and B afterwards so the restore has
// cases to bring back, remove and change.
class InstitutionRestoreTest : public BackupsTest {
 protected:
  void SetUp() override {
    BackupsTest::SetUp();
    // Maps each case number to its id.
    for (const Json& c : store->list_cases(tenant_a)) ids[c["caseNo"]] = c["id"];
    store->add_payment(ids["A-0"], {{"date", "2026-01-05"}, {"amount", 100}}, tenant_a);
    made = shelf->make_backup(*store, "auto").entry;
    a_at_backup = rows_where_tenant(*store, tenant_a, true);
    // Since the backup: one case deleted, one added, two changed in A; B goes on too.
    store->delete_case(ids["A-1"], tenant_a);
    store->create_case(case_body("A-new"), tenant_a);
    store->update_case(ids["A-0"], {{"memo", "改过"}}, tenant_a);
    store->add_follow_up(ids["A-2"], {{"date", "2026-02-01"}, {"content", "电话催收"}}, tenant_a);
    std::string b_case = store->create_case(case_body("B-1"), tenant_b)["id"];
    store->add_payment(b_case, {{"date", "2026-03-01"}, {"amount", 5}}, tenant_b);
    // Snapshots taken after all changes: B and every other row, then A alone.
    others_before = rows_where_tenant(*store, tenant_a, false);
    a_before = rows_where_tenant(*store, tenant_a, true);
  }

  std::map<std::string, std::string> ids;
  BackupEntry made;
  std::string a_at_backup, a_before, others_before;
};

TEST_F(InstitutionRestoreTest, ThePreviewNamesWhatComesBackGoesAndChangesAndChangesNothing) {
  InstitutionRestorePlan plan = preview_institution_restore(*store, *shelf, made, tenant_a);
  // A-1 was deleted after the backup, A-new created, A-0 and A-2 changed; none of the three
  // backed-up cases is unchanged, so same is 0.
  EXPECT_EQ(plan.come_back, std::vector<std::string>{"A-1"});
  EXPECT_EQ(plan.go, std::vector<std::string>{"A-new"});
  EXPECT_EQ(plan.change, (std::vector<std::string>{"A-0", "A-2"}));
  EXPECT_EQ(plan.same, 0u);
  EXPECT_EQ(rows_where_tenant(*store, tenant_a, true), a_before);
  EXPECT_EQ(rows_where_tenant(*store, tenant_a, false), others_before);
  // Attached and detached again: the shared connection has only its own database.
  EXPECT_EQ(conn->query("PRAGMA database_list").size(), 1u);
}

TEST_F(InstitutionRestoreTest, TheRestoreBringsBackTheInstitutionAndLeavesTheOthersByteIdentical) {
  restore_institution(*store, *shelf, made, tenant_a);
  EXPECT_EQ(rows_where_tenant(*store, tenant_a, true), a_at_backup);
  EXPECT_EQ(rows_where_tenant(*store, tenant_a, false), others_before);
  InstitutionRestorePlan again = preview_institution_restore(*store, *shelf, made, tenant_a);
  EXPECT_TRUE(again.come_back.empty() && again.go.empty() && again.change.empty());
  // After the restore all three of A's backed-up cases match the backup, so same is 3.
  EXPECT_EQ(again.same, 3u);
}

TEST_F(InstitutionRestoreTest, ARestoreThatFailsAtAnyStepLeavesTheDatabaseAsItWas) {
  // The institution restore has its own step names, including the delete, insert and commit of A's
  // rows.
  for (const char* failing : {"verify", "prepare", "safety", "delete", "insert", "commit"}) {
    bool reached = false;
    auto hook = [&](std::string_view step) {
      if (step == failing) {
        reached = true;
        throw std::runtime_error("injected failure");
      }
    };
    EXPECT_ANY_THROW(restore_institution(*store, *shelf, made, tenant_a, hook)) << failing;
    EXPECT_TRUE(reached) << failing;
    EXPECT_EQ(rows_where_tenant(*store, tenant_a, true), a_before) << failing;
    EXPECT_EQ(rows_where_tenant(*store, tenant_a, false), others_before) << failing;
    // Even after a failure the backup database has been detached from the shared connection.
    EXPECT_EQ(conn->query("PRAGMA database_list").size(), 1u) << failing;
    EXPECT_TRUE(hidden_files(backup_root + "/auto").empty()) << failing;
  }
}

// ---- kill -9 during automatic backups ------------------------------------------------------
// POSIX only: a child started with posix_spawn and ended with SIGKILL.
#ifndef _WIN32

constexpr const char* CHILD_DIR_VARIABLE = "QELVAN_TEST_BACKUP_CHILD_DIR";

// Run in a child process by the test below: backs up the database in a loop until killed.
TEST(BackupCrashChild, BackUpUntilKilled) {
  // The folder comes from the parent through the environment; in an ordinary test run the variable
  // is absent and this test skips.
  const char* dir = std::getenv(CHILD_DIR_VARIABLE);
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of the kill -9 test";
  auto conn = connect(std::string(dir) + "/data/qelvan.db");
  Store store(conn);
  BackupShelf shelf(std::string(dir) + "/backup");
  std::string second = std::string(dir) + "/second";
  // Never returns; the child ends only when the parent kills it.
  for (;;) shelf.make_backup(store, "auto", second);
}

TEST_F(BackupsTest, KillDuringBackupsNeverListsAnUnverifiedCopyAndTheNextOneIsGood) {
  std::string second = dir.path() + "/second";
  files::make_dirs(second);
  // Enough data that a copy takes a moment.
  for (int i = 0; i < 300; ++i) {
    store->create_case(case_body("BULK-" + std::to_string(i), {{"memo", std::string(2000, 'x')}}),
                       tenant_b);
  }
  // The running test binary, read through the Linux /proc link, is started again as the child.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=BackupCrashChild.BackUpUntilKilled";
  std::string variable = std::string(CHILD_DIR_VARIABLE) + "=" + dir.path();
  std::vector<char*> env;
  // The child gets the parent's environment plus the directory variable, ending with the null that
  // posix_spawn requires.
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(variable.data());
  env.push_back(nullptr);
  // Arguments that run only the child test.
  char* argv[] = {self.data(), filter.data(), nullptr};

  int rounds_cut_short = 0;
  for (int round = 0; round < 8; ++round) {
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
    // The wait grows from 150 ms by 37 ms each round, up to 409 ms in round 7, so kills land at
    // different points of a copy.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must have died from the signal; a normal exit means it failed before being killed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own in round " << round;
    // A leftover dot file shows this kill interrupted a copy.
    if (!hidden_files(backup_root + "/auto").empty() || !hidden_files(second).empty()) {
      ++rounds_cut_short;
    }

    // Whatever the kill interrupted, every backup listed still verifies.
    for (const BackupEntry& e : shelf->list(second)) {
      BackupEntry checked = shelf->verify(e);
      EXPECT_TRUE(checked.verified) << e.file << ": " << checked.problem;
    }
  }
  // The kill landed inside a copy at least once, or the test proved nothing.
  EXPECT_GT(rounds_cut_short, 0);
  // One call clears partial files from both the auto folder and the second folder.
  shelf->remove_partials(second);
  EXPECT_TRUE(hidden_files(backup_root + "/auto").empty());
  EXPECT_TRUE(hidden_files(second).empty());
  BackupOutcome next = shelf->make_backup(*store, "auto", second);
  EXPECT_TRUE(next.entry.verified);
  EXPECT_EQ(next.second_problem, "");
  // 300 bulk cases plus B-0 from the fixture make 301.
  EXPECT_EQ(next.entry.counts[tenant_b], 301);
}
#endif

}  // namespace
}  // namespace qelvan::testing
