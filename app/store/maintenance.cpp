#include "app/store/maintenance.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "app/files.hpp"
#include "app/store/store.hpp"
#include "guard/file_primitives.hpp"

namespace qelvan {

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

  if (guard::primitives().copy2(conn.path().c_str(), target.c_str()) != 0) {
    int err = errno;
    try {
      files::remove_file_if_exists(target);  // never leave a partial copy that looks like a backup
    } catch (const std::exception&) {
    }
    throw std::system_error(err, std::generic_category(), "backup copy to " + target);
  }
}

}  // namespace qelvan
