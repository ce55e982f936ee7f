// Write sequences under the lock: rollback on failure, no uncommitted reads, counted races.
#include <sqlite3.h>

#include <future>
#include <thread>

#include "store_test_support.hpp"

namespace qelvan {
namespace {

// Fixture that adds a bounded wait, so a store call that deadlocks fails the run instead of
// hanging it.
class StoreConcurrencyTest : public testing::StoreTest {
 protected:
  template <typename Result>
  static Result within_seconds(std::future<Result>& future) {
    // Waits at most 20 seconds. The destructor of a std::async future joins its thread, so
    // returning while the call is still blocked would hang in teardown anyway.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "operation blocked";
      std::abort();  // a blocked worker cannot be joined; stop rather than hang
    }
    return future.get();
  }
};

TEST_F(StoreConcurrencyTest, FailureHalfWayThroughAnAddRollsBackTheEntry) {
  std::string case_id = store->create_case(case_body("A", {{"memo", "explode"}}), "t_1")["id"];
  // The payment insert succeeds, then moving the case's updated_at fails.
  conn->exec(
      "CREATE TRIGGER refuse_touch BEFORE UPDATE OF updated_at ON cases "
      "WHEN OLD.memo = 'explode' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger aborts the updated_at step after the payment insert has already run, so
  // add_payment must surface DbError rather than a partial success.
  EXPECT_THROW(store->add_payment(case_id, {{"amount", 5}}, "t_1"), DbError);
  // An autocommit value of 1 means no transaction is left open on the connection, so the failed
  // sequence was rolled back rather than left pending.
  EXPECT_EQ(sqlite3_get_autocommit(conn->handle()), 1) << "nothing left pending";
  // A later commit through the same store would carry along any leftover pending insert, so the
  // payment counts are only checked after this write.
  store->audit(nullptr, "other.write");  // somebody else's commit
  // A separate Connection reads what is actually in the file, independent of the store's own
  // connection state.
  EXPECT_EQ(Connection(db_path).query_one("SELECT COUNT(*) AS n FROM payments")["n"], 0);
  EXPECT_EQ(store->get_case(case_id)["payments"].size(), 0u);
}

TEST_F(StoreConcurrencyTest, OtherThreadsNeverReadUncommittedWrites) {
  std::string id;
  {
    // Keeps a write transaction open while other threads read, so they run against an uncommitted
    // row.
    WriteTransaction tx(store->connection());
    store->connection().execute(
        "INSERT INTO tenants(id, code, name, created_at, updated_at) "
        "VALUES('t_new', 'N', 'n', 'x', 'x')");
    id = "t_new";
    EXPECT_FALSE(store->get_tenant(id).is_null()) << "the writing thread sees its own work";
    // launch::async forces another thread, and a lookup from there must neither block on the open
    // transaction nor see its row.
    auto reader = std::async(std::launch::async, [&] { return store->get_tenant(id); });
    EXPECT_TRUE(within_seconds(reader).is_null()) << "reads do not wait and see no pending rows";
    auto lister = std::async(std::launch::async, [&] { return store->list_tenants(); });
    EXPECT_TRUE(within_seconds(lister).empty());
    tx.commit();
  }
  auto reader = std::async(std::launch::async, [&] { return store->get_tenant(id); });
  EXPECT_FALSE(within_seconds(reader).is_null());
}

// Four threads each add 10 payments and make 1 failed sign-in, so a store that loses updates would
// show fewer than 40 payments, a sum below 40.0 or a counter below "4".
TEST_F(StoreConcurrencyTest, ConcurrentWritersAreAllCounted) {
  std::string case_id = store->create_case(case_body("A"), "t_1")["id"];
  std::vector<std::future<void>> workers;
  for (int t = 0; t < 4; ++t) {
    workers.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < 10; ++i) store->add_payment(case_id, {{"amount", 1}}, "t_1");
      store->authenticate("ghost", "x");  // one failed sign-in per thread
    }));
  }
  // Waits on every worker through the bounded wait, so a deadlocked writer aborts the run instead
  // of hanging it.
  for (auto& worker : workers) within_seconds(worker);
  Json record = store->get_case(case_id);
  EXPECT_EQ(record["payments"].size(), 40u);
  EXPECT_EQ(record["paidSum"], 40.0);
  EXPECT_EQ(get_setting(*conn, "fail:ghost"), "4");
}

// Four threads create the same code at once; exactly one may succeed, which holds only if the
// existence check and the insert cannot interleave.
TEST_F(StoreConcurrencyTest, UniquenessTestAndInsertAreOneStep) {
  std::vector<std::future<std::string>> racers;
  for (int t = 0; t < 4; ++t) {
    racers.push_back(std::async(std::launch::async, [&] {
      return validation_message([&] { store->create_tenant("SAME", "x"); });
    }));
  }
  int refused = 0;
  // Each racer that was refused with the duplicate-code message adds 1 to the count.
  for (auto& racer : racers) refused += within_seconds(racer) == "机构编码「SAME」已存在";
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(store->list_tenants().size(), 1u);
}

}  // namespace
}  // namespace qelvan
