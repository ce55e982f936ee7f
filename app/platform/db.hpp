// The SQLite database: connection, schema, settings table, and a thin RAII layer over the C API.
//
// Rows travel as `nlohmann::ordered_json` objects keyed by column name (INTEGER → integer,
// REAL → double, TEXT → text, NULL → null), so the store can hand them on without copying
// into structs. Every write on a connection happens inside a `WriteTransaction`, which holds
// the connection's re-entrant write lock: a failing write sequence is rolled back at once and
// is never left pending for somebody else's commit. A statement run with `execute` outside a
// sequence makes its own. Reads through `query` on a connection that several threads write
// can see another thread's pending sequence: read through `Store` (its own reader
// connections) or inside a `WriteTransaction` instead.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qelvan {

inline constexpr int SCHEMA_VERSION = 1;
inline constexpr int BUSY_TIMEOUT_MS = 30000;

//! A failure reported by SQLite (constraint violation, busy, corrupt file, ...).
class DbError : public std::runtime_error {
 public:
  DbError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  //! SQLite's extended result code.
  int code() const { return code_; }

 private:
  int code_;
};

using SqlParams = std::vector<nlohmann::ordered_json>;

class Connection;

//! One prepared statement; finalized on destruction.
class Statement {
 public:
  Statement(Connection& conn, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  //! Binds positional parameters (1-based in SQL, 0-based here) from JSON scalars.
  void bind_all(const SqlParams& params);
  //! Binds one value: null, boolean (as 0/1), integer, double or text.
  void bind(int index, const nlohmann::ordered_json& value);
  //! Advances; true while a row is available. Throws DbError on failure.
  bool step();
  //! The current row as an object keyed by column name, in column order.
  nlohmann::ordered_json row() const;
  //! One column of the current row.
  nlohmann::ordered_json column(int index) const;

 private:
  Connection& conn_;
  sqlite3_stmt* stmt_ = nullptr;
};

//! An open database connection, usable from any thread; owns the write lock of its writers.
class Connection {
 public:
  //! Who may use a connection at the same moment.
  enum class Sharing {
    any_thread,  //!< several threads at once (SQLite serialises every call on its own mutex)
    one_thread,  //!< one thread at a time, e.g. a pooled reader lent to one request: SQLite
                 //!< then takes no mutex on each call, which is a sixth of reading a long list
  };
  //! Opens (creating when absent) `db_path` with the busy time-out; see `connect`.
  explicit Connection(const std::string& db_path, Sharing sharing = Sharing::any_thread);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  //! The raw handle, for the few calls this layer does not wrap (backup checkpoint).
  sqlite3* handle() const { return db_; }
  //! The file this connection was opened on.
  const std::string& path() const { return path_; }

  //! Runs one or more statements without parameters or results.
  void exec(const std::string& sql);
  //! Runs one statement and returns every row.
  std::vector<nlohmann::ordered_json> query(const std::string& sql, const SqlParams& params = {});
  //! Runs one statement and returns its first row, or null.
  nlohmann::ordered_json query_one(const std::string& sql, const SqlParams& params = {});
  //! Runs one data-changing statement; returns the number of rows changed.
  int execute(const std::string& sql, const SqlParams& params = {});

  //! The re-entrant lock that serialises every write-and-commit sequence on this connection.
  std::recursive_mutex& write_lock() { return write_lock_; }
  //! True when the calling thread has an open `WriteTransaction` on this connection.
  bool in_write_transaction() const;

  //! The last error text of SQLite on this connection.
  std::string last_error() const;

 private:
  friend class WriteTransaction;
  sqlite3* db_ = nullptr;
  std::string path_;
  std::recursive_mutex write_lock_;
  int tx_depth_ = 0;  // guarded by write_lock_
  std::atomic<std::thread::id> tx_owner_{};
};

//! Scoped write transaction: takes the write lock, begins on the outermost scope, commits on
//! `commit()`, rolls back when left without commit (an exception). A nested scope in the same
//! thread is a savepoint inside the outer transaction: its failure undoes only its own work.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& conn);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  //! Ends the scope successfully (COMMIT when outermost, RELEASE of the savepoint otherwise).
  void commit();

 private:
  void finish(bool success);
  Connection& conn_;
  std::unique_lock<std::recursive_mutex> lock_;
  int level_ = 0;
  bool done_ = false;
};

//! Opens `db_path` (making its folder), busy time-out 30 s, then WAL, foreign keys, busy_timeout.
std::shared_ptr<Connection> connect(const std::string& db_path);
//! Creates the missing tables and indexes and rewrites the version row; idempotent.
void init_db(Connection& conn);
//! The value stored under `key`, or `default_value` when there is no such row. Waits for a
//! write sequence of another thread to end, so it never reads uncommitted values.
std::string get_setting(Connection& conn, const std::string& key,
                        const std::string& default_value = "");
//! Stores `value` under `key` and commits (joins an enclosing write transaction of this thread).
void set_setting(Connection& conn, const std::string& key, const std::string& value);

}  // namespace qelvan
