/*
 * Previews and carries out the restore of one institution's cases and entries from a backup. The
 * chosen backup is verified again, copied to a staging file and brought to the current schema;
 * that copy is attached to the shared connection under the write lock, and both sides are turned
 * into one text per case and compared. A restore first saves a safety backup, then deletes the
 * institution's rows from every institution table and copies them back from the attached copy
 * inside one write transaction. Destructors detach the copy and remove the staging files on every
 * way out, including exceptions.
 */
#include "app/store/institution_restore.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "app/errors.hpp"
#include "app/platform/db.hpp"
#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "app/store/store.hpp"

namespace qelvan {
namespace {

using Json = nlohmann::ordered_json;

// This name is concatenated into SQL text, not bound, so it must stay a plain identifier.
constexpr const char* SOURCE_SCHEMA = "restore_src";

// The staging copy of the chosen backup, removed on every way out.
struct InstitutionStaging {
  std::string path;
  ~InstitutionStaging() {
    // The suffixes cover the side files SQLite may leave beside the staging copy once init_db has
    // opened it; errors are swallowed because a destructor must not throw.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      try {
        files::remove_file_if_exists(path + suffix);
      } catch (const std::exception&) {
      }
    }
  }
};

void call_hook(const StepHook& hook, std::string_view step) {
  if (hook) hook(step);
}

//! The checked backup copied to a staging file with an up-to-date schema, so that an older
//! backup (without the newer tables) compares and copies like a new one.
void stage_backup(BackupShelf& shelf, const BackupEntry& chosen, const std::string& staging) {
  // The entry is checked again here rather than trusting the `verified` flag it arrived with.
  BackupEntry checked = shelf.verify(chosen);
  if (!checked.verified) {
    throw ValidationError("所选备份未通过验证，数据库未做任何改动：" + checked.problem);
  }
  try {
    copy_backup_file(checked.file, staging);
    Connection conn(staging);
    init_db(conn);
  } catch (const std::exception&) {
    // Any failure of the copy or the schema update gives this one message; the original exception
    // text is not kept.
    throw ValidationError("无法准备所选备份（可能磁盘空间不足），数据库未做任何改动");
  }
}

// The staging copy attached to the shared connection under the write lock, detached again on
// every way out. ATTACH and DETACH must run outside a transaction.
class AttachedSource {
 public:
  // The write lock is taken in the initializer, before the ATTACH, and `lock_` is destroyed only
  // after the destructor body, so the DETACH also runs under the lock.
  AttachedSource(Connection& conn, const std::string& path) : conn_(conn), lock_(conn.write_lock()) {
    Statement attach(conn_, std::string("ATTACH DATABASE ? AS ") + SOURCE_SCHEMA);
    attach.bind(0, path);
    attach.step();
  }
  ~AttachedSource() {
    try {
      conn_.exec(std::string("DETACH DATABASE ") + SOURCE_SCHEMA);
    } catch (...) {
    }
  }
  AttachedSource(const AttachedSource&) = delete;
  AttachedSource& operator=(const AttachedSource&) = delete;

 private:
  Connection& conn_;
  std::unique_lock<std::recursive_mutex> lock_;
};

//! The columns `table` has on both sides, in the live database's order.
std::string shared_columns(Connection& conn, const std::string& table) {
  std::vector<std::string> source;
  for (const Json& c : conn.query(std::string("PRAGMA ") + SOURCE_SCHEMA + ".table_info(" + table + ")")) {
    source.push_back(c["name"]);
  }
  std::string list;
  for (const Json& c : conn.query("PRAGMA main.table_info(" + table + ")")) {
    std::string name = c["name"];
    if (std::find(source.begin(), source.end(), name) == source.end()) continue;
    if (!list.empty()) list += ", ";
    list += "\"" + name + "\"";
  }
  return list;
}

//! Every row of the institution in `schema`, per case id, as text (cases and entries alike).
std::map<std::string, std::string> rows_by_case(Connection& conn, const std::string& schema,
                                                const std::string& tenant_id) {
  std::map<std::string, std::string> out;
  for (const std::string& table : institution_tables()) {
    std::string columns = shared_columns(conn, table);
    // Cases are keyed by their own id and entries by their case_id, so a case and its entries
    // collect under one key.
    std::string key = table == "cases" ? "id" : "case_id";
    for (const Json& row :
         conn.query("SELECT " + columns + " FROM " + schema + "." + table +
                        " WHERE tenant_id = ? ORDER BY id",
                    {tenant_id})) {
      // Both sides append tables in the same order and rows by id, with the same column list, so
      // identical data yields identical text.
      out[row[key].get<std::string>()] += table + row.dump() + "\n";
    }
  }
  return out;
}

InstitutionRestorePlan compare(Connection& conn, const std::string& tenant_id) {
  InstitutionRestorePlan plan;
  std::map<std::string, std::string> live = rows_by_case(conn, "main", tenant_id);
  std::map<std::string, std::string> backup = rows_by_case(conn, SOURCE_SCHEMA, tenant_id);
  std::map<std::string, std::string> numbers;
  for (const char* schema : {"main", SOURCE_SCHEMA}) {
    for (const Json& row : conn.query(std::string("SELECT id, case_no FROM ") + schema +
                                          ".cases WHERE tenant_id = ? ORDER BY case_no",
                                      {tenant_id})) {
      // Backup numbers are read second and overwrite the live number for the same id, so a
      // renumbered case is reported under its backup number.
      numbers[row["id"].get<std::string>()] = row["case_no"].get<std::string>();
    }
  }
  for (const auto& [id, text] : backup) {
    // A case id absent from both cases tables (orphan entries) is skipped on both sides.
    if (!numbers.count(id)) continue;  // entries of a case that is not there
    auto found = live.find(id);
    if (found == live.end()) {
      plan.come_back.push_back(numbers[id]);
    } else if (found->second != text) {
      plan.change.push_back(numbers[id]);
    } else {
      ++plan.same;
    }
  }
  for (const auto& [id, text] : live) {
    if (numbers.count(id) && !backup.count(id)) plan.go.push_back(numbers[id]);
  }
  // Each group is sorted by case number as text, not as a number.
  for (auto* list : {&plan.come_back, &plan.go, &plan.change}) std::sort(list->begin(), list->end());
  return plan;
}

std::string staging_path(const BackupShelf& shelf) {
  return path_in_folder(shelf.folder_of("auto"), ".institution-staging.db.partial");
}

}  // namespace

const std::vector<std::string>& institution_tables() {
  // Entries come before cases so deletes run before the rows they refer to are gone; inserts walk
  // this list backwards.
  static const std::vector<std::string> TABLES = {"limitation_events", "payments", "follow_ups",
                                                  "expenses", "attachments", "cases"};
  return TABLES;
}

Json InstitutionRestorePlan::json() const {
  return {{"comeBack", come_back.size()}, {"go", go.size()},         {"change", change.size()},
          {"same", same},                 {"comeBackCases", come_back}, {"goCases", go},
          {"changeCases", change}};
}

InstitutionRestorePlan preview_institution_restore(Store& store, BackupShelf& shelf,
                                                   const BackupEntry& chosen,
                                                   const std::string& tenant_id) {
  // `staging` is declared before `source`, so on leaving the DETACH runs first and the files are
  // removed after.
  InstitutionStaging staging{staging_path(shelf)};
  stage_backup(shelf, chosen, staging.path);
  AttachedSource source(store.connection(), staging.path);
  return compare(store.connection(), tenant_id);
}

InstitutionRestorePlan restore_institution(Store& store, BackupShelf& shelf,
                                           const BackupEntry& chosen, const std::string& tenant_id,
                                           const StepHook& hook) {
  InstitutionStaging staging{staging_path(shelf)};
  call_hook(hook, "verify");
  // Both steps are named before stage_backup, which does the verifying and the preparing in one
  // call.
  call_hook(hook, "prepare");
  stage_backup(shelf, chosen, staging.path);
  call_hook(hook, "safety");
  try {
    // The safety backup is taken before the attach and before any write, so a failure here changes
    // nothing.
    shelf.make_backup(store, "safety");
  } catch (const std::exception&) {
    throw ValidationError("无法先保存当前数据库的安全副本，数据库未做任何改动");
  }
  Connection& conn = store.connection();
  AttachedSource source(conn, staging.path);
  // The plan is computed before the delete, against the rows about to be replaced.
  InstitutionRestorePlan plan = compare(conn, tenant_id);
  try {
    // Declared inside the try, so an exception thrown before commit leaves the scope with `tx`
    // uncommitted.
    WriteTransaction tx(conn);
    call_hook(hook, "delete");
    for (const std::string& table : institution_tables()) {
      conn.execute("DELETE FROM main." + table + " WHERE tenant_id = ?", {tenant_id});
    }
    call_hook(hook, "insert");
    // Cases first, then the entries that refer to them.
    for (auto table = institution_tables().rbegin(); table != institution_tables().rend(); ++table) {
      std::string columns = shared_columns(conn, *table);
      conn.execute("INSERT INTO main." + *table + " (" + columns + ") SELECT " + columns + " FROM " +
                       SOURCE_SCHEMA + "." + *table + " WHERE tenant_id = ?",
                   {tenant_id});
    }
    call_hook(hook, "commit");
    tx.commit();
  } catch (const ValidationError&) {
    throw;
  } catch (const DbError& e) {
    // E.g. a case number the institution now uses for another case.
    throw ValidationError("恢复失败，数据库保持恢复前的状态（" + std::string(e.what()) + "）");
  }
  return plan;
}

}  // namespace qelvan
