// The limitation log's table reaches databases made before it existed, and goes with its case.
#include <gtest/gtest.h>

#include "app/platform/db.hpp"
#include "store_test_support.hpp"

namespace qelvan {
namespace {

TEST(LimitationSchema, AddedToAnExistingDatabaseAndCascadesWithTheCase) {
  testing::TempDir dir;
  auto conn = connect(dir.path() + "/qelvan.db");
  init_db(*conn);
  // A database from before the log: the table and its index are missing.
  conn->exec("DROP TABLE limitation_events");
  conn->execute(
      "INSERT INTO cases(id, tenant_id, case_no, insured, created_at, updated_at) "
      "VALUES('c_1', 't_1', 'ZC-1', 'x', 't', 't')");
  init_db(*conn);
  EXPECT_EQ(conn->query_one("SELECT COUNT(*) AS n FROM sqlite_master WHERE name IN "
                            "('limitation_events', 'idx_limitation_case')")["n"],
            2);
  EXPECT_EQ(conn->query_one("SELECT COUNT(*) AS n FROM cases")["n"], 1);
  conn->execute(
      "INSERT INTO limitation_events(id, tenant_id, case_id, date, kind, deadline_after, "
      "created_at) VALUES('le_1', 't_1', 'c_1', '2026-03-10', '催告', '2029-03-10', 't')");
  conn->execute("DELETE FROM cases WHERE id = 'c_1'");
  EXPECT_EQ(conn->query_one("SELECT COUNT(*) AS n FROM limitation_events")["n"], 0);
}

}  // namespace
}  // namespace qelvan
