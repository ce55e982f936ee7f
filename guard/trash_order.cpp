/*
 * Decides how a deletion becomes a trash move. _try_trash first checks the bulk-delete guard and
 * then asks the broker. Next, inside the Windows sandbox with file backup, it deletes a regular
 * file outright; after that it tries the trash program and finally the platform trash. A local
 * trash failure writes the fail-closed line and propagates, and only a success is reported as
 * "trash".
 */
#include "guard/trash_order.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "guard/broker_client.hpp"
#include "guard/bulk_guard.hpp"
#include "guard/environment.hpp"
#include "guard/failure.hpp"
#include "guard/platform.hpp"
#include "guard/reports.hpp"
#include "guard/state.hpp"
#include "guard/trash_platform.hpp"
#include "guard/trash_program.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace guard {
namespace {

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Inside the Windows sandbox with file backups on, the tool keeps its own copy of a regular
// file, so deleting it outright loses nothing.
bool deleted_under_file_backup(const std::string& path) {
  // All four conditions must hold; a failed unlink returns false so the caller goes on to the
  // trash.
  if (platform().system != System::windows || !state().config.sandbox ||
      !env_flag("KORVANTIS_FILE_BACKUP_ENABLED") || !is_regular_file(path))
    return false;
  if (saved().unlink(path.c_str()) != 0) return false;
  _record_report("native-delete", path);
  return true;
}

}  // namespace

BrokerDelete _try_broker_delete(const std::string& path, bool recursive, bool force) {
  if (!_broker_host_ops_enabled()) return BrokerDelete::unavailable;
  try {
    // The request's deleteMode asks the host to trash the item rather than erase it.
    nlohmann::ordered_json fields = {
        {"path", path}, {"deleteMode", "trash"}, {"recursive", recursive}, {"force", force}};
    return _broker_request_host_operation("delete", path, fields) ? BrokerDelete::ok
                                                                  : BrokerDelete::unavailable;
  } catch (const Failure& failure) {
    // Broker host-operation errors pass through unchanged; a refusal becomes denied, and any other
    // failure becomes unavailable so the local trash is tried.
    if (failure.broker_host_op_error()) throw;
    if (failure.kind() == FailureKind::refusal) return BrokerDelete::denied;
    return BrokerDelete::unavailable;
  } catch (const std::exception&) {
    return BrokerDelete::unavailable;
  }
}

void _try_trash(const std::string& path, bool recursive, bool force) {
  _check_bulk_delete_guard(path);
  switch (_try_broker_delete(path, recursive, force)) {
    case BrokerDelete::ok:
      return;
    case BrokerDelete::denied:
      // A broker refusal is final: no local trash is attempted.
      throw Failure(EACCES, "[safe-delete] broker denied delete: path=" + path, path,
                    FailureKind::refusal);
    case BrokerDelete::unavailable:
      break;
  }
  if (deleted_under_file_backup(path)) return;
  try {
    // The platform trash runs only when the trash program did not handle the path.
    if (!_try_trash_via_binary(path)) _platform_trash(path);
  } catch (const Failure& failure) {
    _emit_safe_delete_fail_closed(path, "trash-failed", failure.message());
    throw;
  } catch (const std::exception& failure) {
    _emit_safe_delete_fail_closed(path, "trash-failed", failure.what());
    // Other exceptions are rethrown as Failure with EIO, so callers see a single exception type.
    throw Failure(EIO, failure.what(), path);
  }
  _record_report("trash", path);
}

}  // namespace guard
