/*
 * Copies SQLite databases with the online backup API and checks backup files. Both copy functions
 * go through copy_into_new_file, which copies the source in one step into a fresh rollback-mode
 * file and deletes the partial file and its side files on failure. Backup files are opened
 * read-only through immutable_uri. check_backup_file reports a digest, size, table and tenant
 * counts or a problem text. copy_into_live restores a backup onto the live connection under its
 * write lock.
 */
#include "app/store/backup_copy.hpp"

#include <sqlite3.h>

#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "app/platform/db.hpp"
#include "app/platform/file_digest.hpp"
#include "app/platform/files.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace qelvan {
namespace {

// One raw SQLite handle of this file's own (the Connection class opens no URIs and always
// creates); closed with the scope.
class RawDb {
 public:
  RawDb(const std::string& name, int flags) {
    int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      // When the open fails, SQLite may still return a handle that carries the message and must be
      // closed. Without one, only the result code's text is available.
      std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw DbError("open " + name + ": " + message, rc);
    }
    // Extended codes give DbError finer codes. The busy timeout makes a locked database wait up to
    // BUSY_TIMEOUT_MS instead of failing at once.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  sqlite3* get() const { return db_; }

  void exec(const char* sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      std::string message = error ? error : sqlite3_errstr(rc);
      sqlite3_free(error);
      throw DbError(message, rc);
    }
  }

  //! The first column of every row of `sql`, as text.
  std::vector<std::string> texts(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_), rc);
    std::vector<std::string> out;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw DbError(sqlite3_errmsg(db_), rc);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Doubles each double quote and wraps the name, so a table named a"b becomes "a""b". Any name from
// sqlite_master can then go into the COUNT query.
std::string quoted_identifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Finishes the backup on scope exit when finish was not called. finish nulls the handle so it is
// not finished twice.
struct BackupHandle {
  sqlite3_backup* handle;
  ~BackupHandle() {
    if (handle) sqlite3_backup_finish(handle);
  }
  int finish() {
    int rc = sqlite3_backup_finish(handle);
    handle = nullptr;
    return rc;
  }
};

}  // namespace

std::string immutable_uri(const std::string& path) {
  // Percent-encode everything a URI could read as syntax; on Windows the path also needs a
  // leading slash before the drive letter.
  std::string out = "file:";
#ifdef _WIN32
  // For example, C:\data\q.db becomes file:/C:/data/q.db?mode=ro&immutable=1.
  if (path.size() > 1 && path[1] == ':') out += '/';
#endif
  static const char* const HEX = "0123456789ABCDEF";
  for (unsigned char c : path) {
#ifdef _WIN32
    if (c == '\\') c = '/';
#endif
    // Every other byte, including spaces, '?', '#', '%' and each byte of a multi-byte UTF-8
    // character, is percent-encoded; a space becomes %20.
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  // immutable=1 tells SQLite the file cannot change, so it reads without taking locks.
  return out + "?mode=ro&immutable=1";
}

// Copies the database opened as `source_name` with `flags` into a new rollback-mode file.
namespace {
void copy_into_new_file(const std::string& source_name, int flags, const std::string& target) {
  files::remove_file_if_exists(target);  // the backup API wants an empty destination
  try {
    RawDb source(source_name, flags);
    {
      RawDb copy(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      BackupHandle backup{sqlite3_backup_init(copy.get(), "main", source.get(), "main")};
      if (backup.handle == nullptr) throw DbError(sqlite3_errmsg(copy.get()), SQLITE_ERROR);
      // One step: the whole copy is read in one read transaction, i.e. one snapshot.
      int rc = sqlite3_backup_step(backup.handle, -1);
      int finished = backup.finish();
      if (rc != SQLITE_DONE) throw DbError("backup copy: " + std::string(sqlite3_errstr(rc)), rc);
      if (finished != SQLITE_OK) throw DbError(sqlite3_errmsg(copy.get()), finished);
      // The copy carries the live file's write-ahead-log mode; a rollback-mode copy can be
      // read later without -wal and -shm beside it.
      copy.exec("PRAGMA journal_mode=DELETE");
    }
  } catch (...) {
    // Cleanup errors are swallowed so that the original exception is the one rethrown.
    try {
      files::remove_file_if_exists(target);
      files::remove_file_if_exists(target + "-journal");
      files::remove_file_if_exists(target + "-wal");
      files::remove_file_if_exists(target + "-shm");
    } catch (const std::exception&) {
    }
    throw;
  }
}

}  // namespace

void copy_live_database(const std::string& db_file, const std::string& target) {
  copy_into_new_file(db_file, SQLITE_OPEN_READONLY, target);
}

void copy_backup_file(const std::string& source, const std::string& target) {
  copy_into_new_file(immutable_uri(source), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, target);
}

BackupCheck check_backup_file(const std::string& path) {
  BackupCheck check;
  // Each check returns early with one problem text, so only a file that passes all of them reaches
  // ok = true.
  if (!files::exists(path)) {
    check.problem = "备份文件不存在";
    return check;
  }
  try {
    check.sha256 = sha256_of_file(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) check.size = static_cast<std::int64_t>(info.st_size);
  } catch (const std::exception&) {
    check.problem = "备份文件无法读取";
    return check;
  }
  try {
    RawDb db(immutable_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    std::vector<std::string> integrity = db.texts("PRAGMA integrity_check");
    // integrity_check returns the single row "ok" for a sound database and otherwise one row per
    // problem.
    if (integrity.size() != 1 || integrity[0] != "ok") {
      check.problem = "备份文件已损坏（完整性检查未通过）";
      return check;
    }
    std::vector<std::string> tables = db.texts(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY name");
    bool has_cases = false;
    for (const std::string& table : tables) {
      std::vector<std::string> n = db.texts("SELECT COUNT(*) FROM " + quoted_identifier(table));
      check.tables[table] = std::stoll(n.at(0));
      has_cases = has_cases || table == "cases";
    }
    // A file counts as this system's backup only when it has both a cases table and a tenants
    // table.
    if (!has_cases || !check.tables.contains("tenants")) {
      check.problem = "该文件不是本系统的数据库备份";
      return check;
    }
    sqlite3_stmt* stmt = nullptr;
    // The result code is not checked. If preparing fails, stmt stays null, the loop and
    // sqlite3_finalize do nothing, and counts stays empty.
    sqlite3_prepare_v2(db.get(),
                       "SELECT tenant_id, COUNT(*) FROM cases GROUP BY tenant_id ORDER BY tenant_id",
                       -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* tenant = sqlite3_column_text(stmt, 0);
      check.counts[tenant ? reinterpret_cast<const char*>(tenant) : ""] =
          static_cast<std::int64_t>(sqlite3_column_int64(stmt, 1));
    }
    sqlite3_finalize(stmt);
  } catch (const DbError&) {
    check.problem = "备份文件已损坏或不是数据库文件";
    return check;
  }
  check.ok = true;
  return check;
}

void copy_into_live(Connection& live, const std::string& source, const StepHook& hook) {
  std::lock_guard<std::recursive_mutex> lock(live.write_lock());
  // sqlite3_get_autocommit returns 0 while a transaction is open. The restore refuses then,
  // because the backup needs its own write transaction on the destination.
  if (sqlite3_get_autocommit(live.handle()) == 0) {
    throw DbError("restore: a transaction is open on the live connection", SQLITE_BUSY);
  }
  RawDb from(immutable_uri(source), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  BackupHandle backup{sqlite3_backup_init(live.handle(), "main", from.get(), "main")};
  if (backup.handle == nullptr) throw DbError("restore: " + live.last_error(), SQLITE_ERROR);
  // The destination's write transaction stays open from the first step to the last: until the
  // final step returns SQLITE_DONE nothing is committed, and finishing early rolls it back.
  int rc = sqlite3_backup_step(backup.handle, 1);
  // The hook runs once, after the first page and before the rest. It is skipped when that first
  // step already finished or failed.
  if (rc == SQLITE_OK && hook) hook("copy");
  while (rc == SQLITE_OK) rc = sqlite3_backup_step(backup.handle, -1);
  // finish runs before the result checks, so the handle is released, and an unfinished copy is
  // rolled back, before anything is thrown.
  int finished = backup.finish();
  if (rc != SQLITE_DONE) throw DbError("restore copy: " + std::string(sqlite3_errstr(rc)), rc);
  if (finished != SQLITE_OK) throw DbError("restore copy: " + live.last_error(), finished);
}

}  // namespace qelvan
