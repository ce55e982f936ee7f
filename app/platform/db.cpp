/*
 * Wraps SQLite for the application. Connection owns one handle, and Statement prepares, binds and
 * steps one query on it, turning JSON parameters into SQLite values and each result row into a
 * JSON object keyed by column name. WriteTransaction serialises writes: it takes the connection's
 * write lock, opens BEGIN IMMEDIATE at the outermost level or a numbered savepoint when nested on
 * the same thread, and rolls back unless committed. connect opens a database in WAL mode with
 * foreign keys on, init_db creates the schema and records its version, and settings are key-value
 * rows. Every SQLite failure becomes a DbError carrying SQLite's code.
 */
#include "app/platform/db.hpp"

#include <sqlite3.h>

#include <filesystem>

#include "app/platform/files.hpp"

namespace qelvan {
namespace {

// Tables first, then indexes, each created only when missing: an existing table is left as it
// is, so running this at every start is harmless, and an index added later reaches existing
// databases at their next start.
constexpr const char* SCHEMA_SQL = R"SQL(
CREATE TABLE IF NOT EXISTS schema_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tenants (
  id TEXT PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  contact TEXT DEFAULT '',
  phone TEXT DEFAULT '',
  address TEXT DEFAULT '',
  status TEXT NOT NULL DEFAULT 'active',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  tenant_id TEXT,
  username TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  salt TEXT NOT NULL,
  display_name TEXT DEFAULT '',
  role TEXT NOT NULL DEFAULT 'handler',
  status TEXT NOT NULL DEFAULT 'active',
  must_change_password INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_login_at TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS cases (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  case_no TEXT NOT NULL,
  claim_no TEXT DEFAULT '',
  insured TEXT NOT NULL,
  insured_phone TEXT DEFAULT '',
  type TEXT DEFAULT '其他',
  accident_date TEXT DEFAULT '',
  pay_date TEXT DEFAULT '',
  paid_amount REAL NOT NULL DEFAULT 0,
  recover_target REAL NOT NULL DEFAULT 0,
  limit_date TEXT DEFAULT '',
  defendant TEXT DEFAULT '',
  defendant_phone TEXT DEFAULT '',
  court TEXT DEFAULT '',
  court_case_no TEXT DEFAULT '',
  filing_date TEXT DEFAULT '',
  hearing_date TEXT DEFAULT '',
  exec_case_no TEXT DEFAULT '',
  status TEXT NOT NULL DEFAULT '待立案',
  lawyer TEXT DEFAULT '',
  owner TEXT DEFAULT '',
  next_action TEXT DEFAULT '',
  next_date TEXT DEFAULT '',
  asset_clue TEXT DEFAULT '',
  memo TEXT DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  created_by TEXT DEFAULT '',
  UNIQUE (tenant_id, case_no)
);
CREATE TABLE IF NOT EXISTS payments (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  date TEXT NOT NULL,
  amount REAL NOT NULL,
  method TEXT DEFAULT '其他',
  note TEXT DEFAULT '',
  created_at TEXT NOT NULL,
  created_by TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS follow_ups (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  date TEXT NOT NULL,
  way TEXT DEFAULT '电话',
  content TEXT NOT NULL,
  next_plan TEXT DEFAULT '',
  operator TEXT DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS expenses (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  date TEXT NOT NULL,
  type TEXT NOT NULL,
  amount REAL NOT NULL,
  note TEXT DEFAULT '',
  created_at TEXT NOT NULL,
  created_by TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS attachments (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  filename TEXT NOT NULL,
  stored_path TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  mime TEXT DEFAULT '',
  uploaded_at TEXT NOT NULL,
  uploaded_by TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS audit_logs (
  id TEXT PRIMARY KEY,
  tenant_id TEXT DEFAULT '',
  user_id TEXT DEFAULT '',
  username TEXT DEFAULT '',
  action TEXT NOT NULL,
  entity TEXT DEFAULT '',
  entity_id TEXT DEFAULT '',
  detail TEXT DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS limitation_events (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  case_id TEXT NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
  date TEXT NOT NULL,
  kind TEXT NOT NULL,
  evidence TEXT DEFAULT '',
  link_type TEXT DEFAULT '',
  link_id TEXT DEFAULT '',
  deadline_before TEXT DEFAULT '',
  deadline_after TEXT NOT NULL,
  applied INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  created_by TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_cases_tenant ON cases(tenant_id);
CREATE INDEX IF NOT EXISTS idx_cases_status ON cases(tenant_id, status);
CREATE INDEX IF NOT EXISTS idx_cases_limit ON cases(tenant_id, limit_date);
CREATE INDEX IF NOT EXISTS idx_payments_case ON payments(case_id);
CREATE INDEX IF NOT EXISTS idx_follow_case ON follow_ups(case_id);
CREATE INDEX IF NOT EXISTS idx_expense_case ON expenses(case_id);
CREATE INDEX IF NOT EXISTS idx_attach_case ON attachments(case_id);
CREATE INDEX IF NOT EXISTS idx_limitation_case ON limitation_events(case_id);
CREATE INDEX IF NOT EXISTS idx_audit_tenant ON audit_logs(tenant_id, created_at);
-- The whole log newest first (the platform administrator's list): read backwards, the index
-- gives created_at DESC, rowid DESC without sorting the table.
CREATE INDEX IF NOT EXISTS idx_audit_created ON audit_logs(created_at);
)SQL";

// The connection's own message and extended code describe a failure best; without a handle only
// rc's generic text is available. Being noreturn lets step end without a return statement.
[[noreturn]] void raise(sqlite3* db, int rc, const std::string& context) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int code = db ? sqlite3_extended_errcode(db) : rc;
  throw DbError(context + ": " + message, code);
}

}  // namespace

// ---- Statement ------------------------------------------------------------------------------

Statement::Statement(Connection& conn, const std::string& sql) : conn_(conn) {
  // Passing the byte length lets SQLite stop at the string's end. Only the first statement in sql
  // is compiled, since the tail pointer is not asked for.
  int rc = sqlite3_prepare_v2(conn_.handle(), sql.c_str(), static_cast<int>(sql.size()), &stmt_,
                              nullptr);
  if (rc != SQLITE_OK) raise(conn_.handle(), rc, "prepare");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind_all(const SqlParams& params) {
  // params is 0-based; bind adds 1 because SQLite numbers slots from 1, so params[0] fills the
  // first "?".
  for (size_t i = 0; i < params.size(); ++i) bind(static_cast<int>(i), params[i]);
}

void Statement::bind(int index, const nlohmann::ordered_json& value) {
  int slot = index + 1;
  int rc = SQLITE_OK;
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
      rc = sqlite3_bind_null(stmt_, slot);
      break;
    case nlohmann::ordered_json::value_t::boolean:
      // SQLite has no boolean type, so true and false are stored as 1 and 0.
      rc = sqlite3_bind_int64(stmt_, slot, value.get<bool>() ? 1 : 0);
      break;
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
      rc = sqlite3_bind_int64(stmt_, slot, value.get<sqlite3_int64>());
      break;
    case nlohmann::ordered_json::value_t::number_float:
      rc = sqlite3_bind_double(stmt_, slot, value.get<double>());
      break;
    case nlohmann::ordered_json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      rc = sqlite3_bind_text(stmt_, slot, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
      break;
    }
    // Arrays, objects and binary values cannot be bound; they fail with SQLITE_MISMATCH before any
    // SQLite call.
    default:
      throw DbError("bind: parameter " + std::to_string(slot) + " is not a scalar",
                    SQLITE_MISMATCH);
  }
  if (rc != SQLITE_OK) raise(conn_.handle(), rc, "bind");
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as busy past the time-out or a constraint failure, becomes a DbError with
  // the connection's message.
  raise(conn_.handle(), rc, "step");
}

nlohmann::ordered_json Statement::column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    case SQLITE_NULL:
      return nullptr;
    // TEXT and BLOB both come back as strings of their raw bytes. A zero-length blob gives a null
    // pointer, hence the empty-string case.
    default: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
      int size = sqlite3_column_bytes(stmt_, index);
      return bytes ? std::string(bytes, static_cast<size_t>(size)) : std::string();
    }
  }
}

nlohmann::ordered_json Statement::row() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  int count = sqlite3_column_count(stmt_);
  // Keys are the result column names; when two columns share a name, the later one's value
  // replaces the earlier.
  for (int i = 0; i < count; ++i) out[sqlite3_column_name(stmt_, i)] = column(i);
  return out;
}

// ---- Connection -----------------------------------------------------------------------------

Connection::Connection(const std::string& db_path, Sharing sharing) : path_(db_path) {
  // FULLMUTEX for the shared connection, which every request thread uses.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
              (sharing == Sharing::any_thread ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX);
  int rc = sqlite3_open_v2(db_path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails, so its message is read and the
    // handle closed here. The destructor does not run for a constructor that throws.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DbError("open " + db_path + ": " + message, rc);
  }
  // With extended codes on, DbError carries the finer code (for example which kind of constraint
  // failed), not just the primary one.
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::exec(const std::string& sql) {
  char* error = nullptr;
  // sqlite3_exec runs every statement in sql in turn; that is how init_db applies the whole schema
  // in one call.
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw DbError("exec: " + message, sqlite3_extended_errcode(db_));
  }
}

std::vector<nlohmann::ordered_json> Connection::query(const std::string& sql,
                                                      const SqlParams& params) {
  Statement statement(*this, sql);
  statement.bind_all(params);
  std::vector<nlohmann::ordered_json> rows;
  while (statement.step()) rows.push_back(statement.row());
  return rows;
}

nlohmann::ordered_json Connection::query_one(const std::string& sql, const SqlParams& params) {
  Statement statement(*this, sql);
  statement.bind_all(params);
  // Only the first row is read; null means there was none. The statement is finalized without
  // stepping through any further rows.
  if (!statement.step()) return nullptr;
  return statement.row();
}

int Connection::execute(const std::string& sql, const SqlParams& params) {
  // A lone write outside any sequence still goes through the lock and its own transaction, so
  // it can never commit another thread's pending work or be committed by it.
  // Inside a sequence a failing statement undoes only itself and the exception reaches the
  // sequence's own scope, which rolls everything back.
  auto run = [&] {
    Statement statement(*this, sql);
    statement.bind_all(params);
    // Stepping until SQLITE_DONE runs the statement to completion even when it yields rows.
    while (statement.step()) {
    }
    // sqlite3_changes counts the rows changed by the connection's most recent write. It is read
    // while this thread holds the write lock, so another thread's write cannot come between.
    return sqlite3_changes(db_);
  };
  // Inside this thread's own sequence the statement simply joins it. Otherwise it gets its own
  // transaction, committed here or rolled back by the destructor if run throws.
  if (in_write_transaction()) return run();
  WriteTransaction tx(*this);
  int changed = run();
  tx.commit();
  return changed;
}

bool Connection::in_write_transaction() const {
  // Only the thread that opened the outermost transaction matches. Other threads see a different
  // id, or the empty id when no transaction is open.
  return tx_owner_.load() == std::this_thread::get_id();
}

std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

// ---- WriteTransaction -----------------------------------------------------------------------

WriteTransaction::WriteTransaction(Connection& conn) : conn_(conn), lock_(conn.write_lock_) {
  // The lock is taken in the initializer list before the depth is read, so tx_depth_ is only read
  // and changed by the lock's holder. The same thread can take it again for a nested level: the
  // first level runs BEGIN IMMEDIATE (depth 1), and the next opens savepoint sp_2.
  level_ = conn_.tx_depth_ + 1;
  // IMMEDIATE takes SQLite's write lock at once (waiting out other processes with the busy
  // time-out) instead of failing half-way when a read snapshot cannot be upgraded.
  conn_.exec(level_ == 1 ? std::string("BEGIN IMMEDIATE")
                         : "SAVEPOINT sp_" + std::to_string(level_));
  // Depth and owner change only after BEGIN or SAVEPOINT succeeded. If exec throws, the already
  // built lock_ member is destroyed and the connection is left as it was.
  conn_.tx_depth_ = level_;
  if (level_ == 1) conn_.tx_owner_.store(std::this_thread::get_id());
}

WriteTransaction::~WriteTransaction() {
  // After commit, the destructor does nothing. An unfinished transaction is rolled back, with
  // errors swallowed because a destructor must not throw.
  if (done_) return;
  try {
    finish(false);
  } catch (...) {
    // Rolling back can only fail when SQLite already discarded the transaction.
  }
}

void WriteTransaction::commit() { finish(true); }

void WriteTransaction::finish(bool success) {
  if (done_) return;
  // done_ is set first, so a failing commit is not tried again or rolled back a second time by the
  // destructor.
  done_ = true;
  // Unwind restores the depth, and at the outermost level clears the owner, whichever way finish
  // leaves: return or exception.
  struct Unwind {
    WriteTransaction& tx;
    ~Unwind() {
      tx.conn_.tx_depth_ = tx.level_ - 1;
      if (tx.level_ == 1) tx.conn_.tx_owner_.store(std::thread::id());
    }
  } unwind{*this};
  std::string savepoint = "sp_" + std::to_string(level_);
  if (success) {
    try {
      conn_.exec(level_ == 1 ? std::string("COMMIT") : "RELEASE " + savepoint);
      return;
    } catch (...) {
      // A failed COMMIT can leave the transaction open, for example when SQLite reports busy. It
      // is rolled back so the connection is not stuck inside it, and the original error is
      // rethrown.
      if (level_ == 1 && sqlite3_get_autocommit(conn_.handle()) == 0) {
        try {
          conn_.exec("ROLLBACK");
        } catch (...) {
        }
      }
      throw;
    }
  }
  if (level_ == 1) {
    // SQLite may already have rolled back on some errors. A nonzero autocommit means no
    // transaction is open, and a ROLLBACK would then fail.
    if (sqlite3_get_autocommit(conn_.handle()) == 0) conn_.exec("ROLLBACK");
  } else {
    // ROLLBACK TO undoes the savepoint's work but leaves it on the stack, so RELEASE removes it;
    // the outer transaction stays open.
    conn_.exec("ROLLBACK TO " + savepoint + "; RELEASE " + savepoint);
  }
}

// ---- free functions -------------------------------------------------------------------------

std::shared_ptr<Connection> connect(const std::string& db_path) {
#ifdef _WIN32
  // The path is UTF-8; std::filesystem would read a narrow string in the ANSI code page.
  auto slash = db_path.find_last_of("/\\");
  // A separator at position 0 leaves no parent folder to create, so it is skipped.
  if (slash != std::string::npos && slash > 0) files::make_dirs(db_path.substr(0, slash));
#else
  std::filesystem::path parent = std::filesystem::path(db_path).parent_path();
  if (!parent.empty()) files::make_dirs(parent.string());
#endif
  auto conn = std::make_shared<Connection>(db_path);
  // journal_mode answers with a row naming the mode, so it goes through query. WAL is recorded in
  // the database file and lets readers run alongside the single writer.
  conn->query("PRAGMA journal_mode=WAL");
  // SQLite enforces foreign keys per connection and only when asked, and the schema's ON DELETE
  // CASCADE clauses depend on it.
  conn->exec("PRAGMA foreign_keys=ON");
  conn->exec("PRAGMA busy_timeout=" + std::to_string(BUSY_TIMEOUT_MS));
  return conn;
}

void init_db(Connection& conn) {
  WriteTransaction tx(conn);
  // The schema and its version row are applied together or not at all. execute sees this thread's
  // open transaction and joins it instead of starting another.
  conn.exec(SCHEMA_SQL);
  conn.execute("INSERT OR REPLACE INTO schema_meta(key, value) VALUES('schema_version', ?)",
               {std::to_string(SCHEMA_VERSION)});
  tx.commit();
}

std::string get_setting(Connection& conn, const std::string& key,
                        const std::string& default_value) {
  // Under the write lock: on the shared connection another thread's pending sequence would
  // otherwise be visible here.
  std::lock_guard<std::recursive_mutex> lock(conn.write_lock());
  auto row = conn.query_one("SELECT value FROM settings WHERE key = ?", {key});
  if (row.is_null()) return default_value;
  const auto& value = row["value"];
  // A value stored as a non-string comes back as its JSON text; the integer 5 becomes "5".
  return value.is_string() ? value.get<std::string>() : value.dump();
}

void set_setting(Connection& conn, const std::string& key, const std::string& value) {
  // INSERT OR REPLACE overwrites an existing key. Going through execute, the write takes the lock
  // and its own transaction unless called inside one.
  conn.execute("INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)", {key, value});
}

}  // namespace qelvan
