/*
 * Runs a restore as a fixed chain of steps and turns every failure into a ValidationError whose
 * message says the live database was left unchanged. A ValidationError raised inside a step passes
 * through untouched; any other std::exception is replaced by one generic message per stage. The
 * staging file is an RAII object, so it and its SQLite side files are deleted after a success as
 * well as after any throw.
 */
#include "app/store/restore.hpp"

#include <memory>

#include "app/errors.hpp"
#include "app/platform/db.hpp"
#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "app/store/store.hpp"

namespace qelvan {
namespace {

// Removes the staging copy (and what SQLite may have left beside it) on every way out.
struct StagingFile {
  std::string path;
  ~StagingFile() {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      // Errors are swallowed because this can run during unwinding, where a throwing destructor
      // would end the program.
      try {
        files::remove_file_if_exists(path + suffix);
      } catch (const std::exception&) {
      }
    }
  }
};

void name_step(const StepHook& hook, std::string_view step) {
  if (hook) hook(step);
}

//! Brings the staging copy's schema up to date and writes the audit row into it.
void upgrade_staging(const std::string& staging, const nlohmann::ordered_json& user,
                     const std::string& action, const std::string& detail) {
  // The audit row goes into the staging copy rather than the live database, so it survives the
  // replacement; this connection and store go out of scope when the function returns, before the
  // copy into live begins.
  auto conn = std::make_shared<Connection>(staging);
  conn->exec("PRAGMA foreign_keys=ON");
  init_db(*conn);
  Store staged(conn);
  staged.audit(user, action, "", "", detail);
}

}  // namespace

RestoreResult restore_database(Store& store, BackupShelf& shelf, const BackupEntry& chosen,
                               const nlohmann::ordered_json& user, const StepHook& hook) {
  name_step(hook, "verify");
  BackupEntry checked = shelf.verify(chosen);
  if (!checked.verified) {
    throw ValidationError("所选备份未通过验证，数据库未做任何改动：" + checked.problem);
  }

  // The file the shelf verified is the one restored, while the audit detail names the backup as it
  // was chosen.
  return restore_checked_database(store, shelf, checked.file, user, "data.restore", chosen.name,
                                  hook);
}

RestoreResult restore_checked_database(Store& store, BackupShelf& shelf, const std::string& file,
                                       const nlohmann::ordered_json& user,
                                       const std::string& action, const std::string& detail,
                                       const StepHook& hook) {
  RestoreResult result;
  name_step(hook, "safety");
  try {
    result.safety = shelf.make_backup(store, "safety").entry;
  } catch (const std::exception&) {
    throw ValidationError("无法先保存当前数据库的安全副本，数据库未做任何改动");
  }

  StagingFile staging{path_in_folder(shelf.folder_of("auto"), ".restore-staging.db.partial")};
  try {
    name_step(hook, "prepare");
    copy_backup_file(file, staging.path);
    name_step(hook, "upgrade");
    upgrade_staging(staging.path, user, action, detail);
  } catch (const ValidationError&) {
    throw;
  } catch (const std::exception&) {
    throw ValidationError("无法准备所选备份（可能磁盘空间不足），数据库未做任何改动");
  }

  name_step(hook, "replace");
  try {
    copy_into_live(store.connection(), staging.path, hook);
  } catch (const ValidationError&) {
    throw;
  } catch (const std::exception&) {
    throw ValidationError("恢复失败，数据库保持恢复前的状态");
  }
  return result;
}

}  // namespace qelvan
