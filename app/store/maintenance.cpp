#include "app/store/maintenance.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <sys/utime.h>
#endif

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/platform/files.hpp"
#include "app/store/store.hpp"
#include "guard/file_primitives.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace qelvan {
namespace {

// The open database file as SQLite holds it. Reading through this handle never opens a second
// descriptor of the file: on POSIX, closing any descriptor of a file drops every lock the
// process holds on it, SQLite's included, and another process could then take the
// write-ahead log away from under the running program.
sqlite3_file* database_file_handle(Connection& conn) {
  sqlite3_file* file = nullptr;
  int rc = sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file);
  if (rc != SQLITE_OK || file == nullptr || file->pMethods == nullptr) {
    throw DbError("backup: the database file handle is not available", rc);
  }
  return file;
}

// Writes the whole content of `source` into the open descriptor `out`.
void copy_through_handle(sqlite3_file* source, int out, const std::string& target) {
  sqlite3_int64 size = 0;
  int rc = source->pMethods->xFileSize(source, &size);
  if (rc != SQLITE_OK) throw DbError("backup: size of the database file", rc);
  std::vector<char> buffer(1 << 20);
  for (sqlite3_int64 offset = 0; offset < size;) {
    int chunk = static_cast<int>(std::min<sqlite3_int64>(buffer.size(), size - offset));
    rc = source->pMethods->xRead(source, buffer.data(), chunk, offset);
    if (rc != SQLITE_OK) throw DbError("backup: reading the database file", rc);
    for (int written = 0; written < chunk;) {
      ssize_t n = ::write(out, buffer.data() + written, static_cast<size_t>(chunk - written));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::generic_category(), "backup copy to " + target);
      written += static_cast<int>(n);
    }
    offset += chunk;
  }
}

}  // namespace

void clear_tenant_data(Store& store, const std::string& tenant_id) {
  static const char* const TABLES[] = {"payments", "follow_ups", "expenses", "attachments",
                                       "cases"};
  Connection& conn = store.connection();
  WriteTransaction tx(conn);
  for (const char* table : TABLES) {
    conn.execute(std::string("DELETE FROM ") + table + " WHERE tenant_id = ?", {tenant_id});
  }
  tx.commit();
}

void backup_database(Store& store, const std::string& target) {
  Connection& conn = store.connection();
  std::lock_guard<std::recursive_mutex> lock(store.write_lock());
  // Every write sequence commits before it releases the lock, so holding it means nothing is
  // pending on the shared connection; a transaction left open by this thread is ended here.
  if (!sqlite3_get_autocommit(conn.handle()) && !conn.in_write_transaction()) conn.exec("COMMIT");

  int log_frames = 0;
  int checkpointed = 0;
  int rc = sqlite3_wal_checkpoint_v2(conn.handle(), "main", SQLITE_CHECKPOINT_FULL, &log_frames,
                                     &checkpointed);
  if (rc != SQLITE_OK) throw DbError("checkpoint before backup: " + conn.last_error(), rc);
  if (log_frames >= 0 && checkpointed < log_frames) {
    throw DbError("checkpoint before backup left frames in the log", SQLITE_BUSY);
  }

  // The source's times and permission bits are read by name, which opens nothing.
  struct stat source_info {};
  if (::stat(conn.path().c_str(), &source_info) != 0) {
    throw std::system_error(errno, std::generic_category(), "backup: " + conn.path());
  }
  sqlite3_file* source = database_file_handle(conn);
  int out = guard::primitives().open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                     source_info.st_mode & 07777);
  if (out < 0) throw std::system_error(errno, std::generic_category(), "backup copy to " + target);
  try {
    copy_through_handle(source, out, target);
#ifdef _WIN32
    // The permission came with the open; the times are set on the descriptor.
    _utimbuf times{source_info.st_atime, source_info.st_mtime};
    if (::_futime(out, &times) != 0) {
      throw std::system_error(errno, std::generic_category(), "backup copy to " + target);
    }
#else
    struct timespec times[2] = {source_info.st_atim, source_info.st_mtim};
    if (::fchmod(out, source_info.st_mode & 07777) != 0 || ::futimens(out, times) != 0) {
      throw std::system_error(errno, std::generic_category(), "backup copy to " + target);
    }
#endif
    int closed = ::close(out);
    out = -1;
    if (closed != 0) throw std::system_error(errno, std::generic_category(), "backup copy to " + target);
  } catch (...) {
    if (out >= 0) ::close(out);
    try {
      files::remove_file_if_exists(target);  // never leave a partial copy that looks like a backup
    } catch (const std::exception&) {
    }
    throw;
  }
}

}  // namespace qelvan
