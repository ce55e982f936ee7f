#include <sqlite3.h>

#include <future>
#include <set>

#include "app/platform/db.hpp"
#include "store_test_support.hpp"

namespace qelvan {
namespace {

using testing::TempDir;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The nested/data folders do not exist under the fresh temp directory, so SetUp only gets past
    // `connect` if it creates the missing parent folders.
    path = dir.path() + "/nested/data/qelvan.db";
    conn = connect(path);
    init_db(*conn);
  }

  // Fills only the NOT NULL columns a test needs, so every other column takes its schema default.
  // The connection is a parameter so callers can choose the shared `conn` or another one.
  void add_case(Connection& c, const std::string& id, const std::string& tenant,
                const std::string& case_no) {
    c.execute(
        "INSERT INTO cases(id, tenant_id, case_no, insured, created_at, updated_at) "
        "VALUES(?, ?, ?, 'x', 't', 't')",
        {id, tenant, case_no});
  }

  // The table name is pasted into the SQL, so callers pass only fixed table names written in the
  // test.
  int count(const std::string& table) {
    return conn->query_one("SELECT COUNT(*) AS n FROM " + table)["n"].get<int>();
  }

  TempDir dir;
  std::string path;
  std::shared_ptr<Connection> conn;
};

// Both sides are sets, so one extra or one missing table or index fails the test. Any object whose
// type is not "table" (a view or trigger as well) lands in `indexes` and fails it too. The LIKE
// filter leaves out SQLite's own internal objects, such as automatic unique-constraint indexes.
TEST_F(DbTest, SchemaHasExactlyTheElevenTablesAndTenIndexes) {
  std::set<std::string> tables, indexes;
  for (const auto& row : conn->query("SELECT type, name FROM sqlite_master WHERE name NOT LIKE "
                                     "'sqlite_%'")) {
    (row["type"] == "table" ? tables : indexes).insert(row["name"].get<std::string>());
  }
  EXPECT_EQ(tables, (std::set<std::string>{"schema_meta", "tenants", "users", "cases", "payments",
                                           "follow_ups", "expenses", "attachments", "audit_logs",
                                           "settings", "limitation_events"}));
  EXPECT_EQ(indexes, (std::set<std::string>{"idx_cases_tenant", "idx_cases_status",
                                            "idx_cases_limit", "idx_payments_case",
                                            "idx_follow_case", "idx_expense_case",
                                            "idx_attach_case", "idx_audit_tenant",
                                            "idx_audit_created", "idx_limitation_case"}));
  // The version is stored as the text "1", not the number 1.
  EXPECT_EQ(conn->query_one("SELECT value FROM schema_meta WHERE key = 'schema_version'")["value"],
            "1");
}

TEST_F(DbTest, CasesColumnsComeInRecordOrder) {
  std::vector<std::string> names;
  for (const auto& row : conn->query("PRAGMA table_info(cases)")) {
    names.push_back(row["name"].get<std::string>());
  }
  // Pins the column order, not just the names: 29 columns, `paid_amount` at position 9 counting
  // from 0, `created_by` last.
  ASSERT_EQ(names.size(), 29u);
  EXPECT_EQ(names.front(), "id");
  EXPECT_EQ(names[9], "paid_amount");
  EXPECT_EQ(names.back(), "created_by");
}

TEST_F(DbTest, InitDbAgainKeepsDataAndOnlyRewritesVersion) {
  add_case(*conn, "c_1", "t_1", "ZC-1");
  set_setting(*conn, "k", "v");
  // Puts a stale version in place so the test can see init_db overwrite it, while the case row and
  // setting added above must survive two more runs.
  conn->execute("UPDATE schema_meta SET value = 'old'");
  init_db(*conn);
  init_db(*conn);
  EXPECT_EQ(count("cases"), 1);
  EXPECT_EQ(get_setting(*conn, "k"), "v");
  // With no default passed, a missing key reads as the empty string.
  EXPECT_EQ(get_setting(*conn, "absent"), "");
  EXPECT_EQ(conn->query_one("SELECT value FROM schema_meta")["value"], "1");
}

TEST_F(DbTest, OlderDatabaseGetsTheAuditOrderIndexAtStartAndTheWholeLogIsNotSorted) {
  // A database made before the index existed: init_db at the next start adds it.
  conn->execute("DROP INDEX idx_audit_created");
  init_db(*conn);
  EXPECT_FALSE(conn->query_one("SELECT name FROM sqlite_master WHERE name = 'idx_audit_created'")
                   .is_null());
  // The platform administrator's list (every row, newest first) walks the index backwards.
  std::string plan;
  for (const auto& row : conn->query("EXPLAIN QUERY PLAN SELECT * FROM audit_logs "
                                     "ORDER BY created_at DESC, rowid DESC LIMIT 50")) {
    plan += row["detail"].get<std::string>() + "\n";
  }
  EXPECT_NE(plan.find("idx_audit_created"), std::string::npos) << plan;
  // "TEMP B-TREE" in the plan would mean SQLite sorts the rows itself. Its absence shows that
  // walking idx_audit_created backwards already gives the order of both ORDER BY keys, with rowid
  // breaking ties.
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

TEST_F(DbTest, FileStaysInWriteAheadLogModeForPlainConnections) {
  Connection plain(path);  // opened without the pragmas of `connect`
  EXPECT_EQ(plain.query_one("PRAGMA journal_mode")["journal_mode"], "wal");
  // foreign_keys and busy_timeout are per-connection settings, so they are read on the connection
  // made by `connect`. The timeout is in milliseconds: 30000 is 30 s.
  EXPECT_EQ(conn->query_one("PRAGMA foreign_keys")["foreign_keys"], 1);
  EXPECT_EQ(conn->query_one("PRAGMA busy_timeout")["timeout"], 30000);
}

TEST_F(DbTest, DeletingACaseOnAnotherConnectionCascadesToEveryEntryTable) {
  add_case(*conn, "c_1", "t_1", "ZC-1");
  conn->execute("INSERT INTO payments(id, tenant_id, case_id, date, amount, created_at) "
                "VALUES('p_1', 't_1', 'c_1', '2025-01-01', 10, 't')");
  conn->execute("INSERT INTO follow_ups(id, tenant_id, case_id, date, content, created_at) "
                "VALUES('f_1', 't_1', 'c_1', '2025-01-01', 'call', 't')");
  conn->execute("INSERT INTO expenses(id, tenant_id, case_id, date, type, amount, created_at) "
                "VALUES('e_1', 't_1', 'c_1', '2025-01-01', '诉讼费', 5, 't')");
  conn->execute("INSERT INTO attachments(id, tenant_id, case_id, filename, stored_path, "
                "uploaded_at) VALUES('at_1', 't_1', 'c_1', 'a.pdf', 'files/a.pdf', 't')");
  // The delete runs on a separate connection from `connect`. The cascade into all four child
  // tables only happens if that connection has foreign keys switched on as well.
  auto other = connect(path);
  other->execute("DELETE FROM cases WHERE id = 'c_1'");
  for (const char* table : {"payments", "follow_ups", "expenses", "attachments"}) {
    EXPECT_EQ(count(table), 0) << table;
  }
}

TEST_F(DbTest, ConstraintsRefuseOrphansAndDuplicates) {
  // The foreign key refuses a payment whose case does not exist.
  EXPECT_THROW(conn->execute("INSERT INTO payments(id, tenant_id, case_id, date, amount, "
                             "created_at) VALUES('p_1', 't', 'c_missing', 'd', 1, 't')"),
               DbError);
  add_case(*conn, "c_1", "t_1", "ZC-2026-005");
  // The same case number is accepted under a different tenant, but refused a second time within
  // tenant t_1.
  add_case(*conn, "c_2", "t_2", "ZC-2026-005");
  EXPECT_THROW(add_case(*conn, "c_3", "t_1", "ZC-2026-005"), DbError);
  const char* user_sql =
      "INSERT INTO users(id, tenant_id, username, password_hash, salt, created_at, updated_at) "
      "VALUES(?, ?, 'same', 'h', 's', 't', 't')";
  // `nullptr` binds SQL NULL, and the next check reads it back as null rather than as an empty
  // string.
  conn->execute(user_sql, {"u_1", nullptr});
  // Refused even though u_2 has a different tenant: a username clashes with the NULL-tenant user,
  // not only with users of the same tenant.
  EXPECT_THROW(conn->execute(user_sql, {"u_2", "t_2"}), DbError);
  EXPECT_TRUE(conn->query_one("SELECT tenant_id FROM users")["tenant_id"].is_null());
}

TEST_F(DbTest, DefaultsAndStoredKinds) {
  conn->execute("INSERT INTO audit_logs(id, action, created_at) VALUES('a_1', 'x', 't')");
  // A tenant_id left out of an audit row defaults to the empty string, not NULL.
  EXPECT_EQ(conn->query_one("SELECT tenant_id FROM audit_logs")["tenant_id"], "");
  conn->execute(
      "INSERT INTO cases(id, tenant_id, case_no, insured, recover_target, created_at, "
      "updated_at) VALUES('c_1', 't', 'n', 'i', ?, 't', 't')",
      {400000});
  Json row = conn->query_one("SELECT * FROM cases");
  EXPECT_TRUE(row["recover_target"].is_number_float());
  // The integer 400000 bound into recover_target comes back as a floating-point value, and it
  // dumps as "400000.0".
  EXPECT_EQ(row["recover_target"].dump(), "400000.0");
  EXPECT_EQ(row["type"], "其他");
  EXPECT_EQ(row["status"], "待立案");
  EXPECT_EQ(row["claim_no"], "");
}

// An empty value is a stored value: the fallback is returned only when the key has no row at all.
// A second set_setting replaces the value.
TEST_F(DbTest, SettingsKeepEmptyTextApartFromAbsence) {
  set_setting(*conn, "empty", "");
  EXPECT_EQ(get_setting(*conn, "empty", "fallback"), "");
  EXPECT_EQ(get_setting(*conn, "missing", "fallback"), "fallback");
  set_setting(*conn, "empty", "now set");
  EXPECT_EQ(get_setting(*conn, "empty"), "now set");
}

TEST_F(DbTest, FailedSequenceIsRolledBackAndNeverCommittedByALaterWrite) {
  try {
    WriteTransaction tx(*conn);
    add_case(*conn, "c_1", "t_1", "ZC-1");
    // This duplicate throws inside the scope, so `tx.commit()` is skipped and `tx` is destroyed
    // during unwinding.
    add_case(*conn, "c_2", "t_1", "ZC-1");  // unique violation
    tx.commit();
  } catch (const DbError&) {
  }
  // Autocommit being 1 means no transaction is left open on the handle. Otherwise the next write
  // would run inside it and commit the failed rows with it.
  EXPECT_EQ(sqlite3_get_autocommit(conn->handle()), 1) << "transaction left open";
  set_setting(*conn, "later", "commit");  // another writer's commit
  Connection fresh(path);
  // The fresh connection sees the later setting but no cases, so the failed sequence was rolled
  // back, not carried along into that commit.
  EXPECT_EQ(fresh.query_one("SELECT COUNT(*) AS n FROM cases")["n"], 0);
  EXPECT_EQ(fresh.query_one("SELECT value FROM settings WHERE key = 'later'")["value"], "commit");
}

TEST_F(DbTest, NestedScopeFailureUndoesOnlyItsOwnWork) {
  {
    WriteTransaction outer(*conn);
    add_case(*conn, "c_1", "t_1", "ZC-1");
    try {
      WriteTransaction inner(*conn);
      add_case(*conn, "c_2", "t_1", "ZC-2");
      // Throwing before `inner` commits undoes c_2 only. c_1, written under `outer`, must stay.
      throw std::runtime_error("inner step failed");
    } catch (const std::runtime_error&) {
    }
    set_setting(*conn, "inside", "joined");  // joins the outer sequence, does not commit it
    // A separate connection still sees no cases here: nothing inside `outer`, including the
    // set_setting above, is committed before `outer.commit()`.
    EXPECT_EQ(Connection(path).query_one("SELECT COUNT(*) AS n FROM cases")["n"], 0);
    outer.commit();
  }
  auto ids = conn->query("SELECT id FROM cases");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0]["id"], "c_1");
  EXPECT_EQ(get_setting(*conn, "inside"), "joined");
}

TEST_F(DbTest, WriteLockIsReleasedAfterAFailedSequence) {
  try {
    WriteTransaction tx(*conn);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  // If the failed transaction still held the connection's write lock, this set_setting on another
  // thread would wait. The 10 s limit turns that wait into a failure.
  auto other_thread = std::async(std::launch::async, [&] { set_setting(*conn, "k", "v"); });
  ASSERT_EQ(other_thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  other_thread.get();
  EXPECT_EQ(get_setting(*conn, "k"), "v");
}

TEST_F(DbTest, GetSettingNeverReadsAnotherThreadsPendingValue) {
  set_setting(*conn, "k", "committed");
  std::future<std::string> reader;
  {
    WriteTransaction tx(*conn);
    set_setting(*conn, "k", "pending");
    // The reader shares `conn` with the open transaction. The 200 ms timeout below shows it waits
    // instead of reading the uncommitted "pending" through the same handle.
    reader = std::async(std::launch::async, [&] { return get_setting(*conn, "k"); });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    tx.commit();
  }
  // The reader finishes only after the commit, so it returns the committed value.
  EXPECT_EQ(reader.get(), "pending") << "read once the sequence was committed";
}

TEST(DbOpenTest, NonDatabaseFileIsRefused) {
  TempDir dir;
  std::string path = dir.path() + "/not.db";
  // 4096 bytes of 'x' is not a valid database header. The refusal may come from `connect` or from
  // `init_db`, so both calls sit inside the block that must throw.
  files::write_all(path, std::string(4096, 'x'));
  EXPECT_THROW(
      {
        auto conn = connect(path);
        init_db(*conn);
      },
      DbError);
}

}  // namespace
}  // namespace qelvan
