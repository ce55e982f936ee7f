// Copies of the database made and checked through SQLite only: a consistent copy of the live
// database taken while it is in use (the online backup API on connections of their own), the
// check of a copy (opened read-only and immutable, so checking it creates no companion files),
// and copying a checked copy back INTO the live database.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qelvan {

class Connection;

//! What checking a copy found.
struct BackupCheck {
  bool ok = false;
  //! Why the copy is not good, in Chinese (empty when ok).
  std::string problem;
  std::string sha256;
  std::int64_t size = 0;
  //! Rows per table, by table name.
  nlohmann::ordered_json tables = nlohmann::ordered_json::object();
  //! Cases per institution id.
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
};

//! Called between the steps of a long operation with the step's name; a test throws from it to
//! see that a failure at that step leaves everything as it was.
using StepHook = std::function<void(std::string_view step)>;

//! A consistent copy of the database file `db_file` (in use by this process or others) written
//! to `target` (replaced), in rollback-journal mode so that reading it later needs no companion
//! files. Reads one snapshot; writers go on meanwhile. A partial target is removed on failure.
void copy_live_database(const std::string& db_file, const std::string& target);

//! The same for a backup file `source` (opened read-only and immutable).
void copy_backup_file(const std::string& source, const std::string& target);

//! Opens `path` read-only, runs `PRAGMA integrity_check`, counts the rows of every table and the
//! cases of every institution and takes the file's SHA-256. Never throws for a bad copy: the
//! answer says what is wrong.
BackupCheck check_backup_file(const std::string& path);

//! Copies the database file `source` into the live database of `live` ("main" into "main") in
//! one write transaction, under the connection's write lock: readers see the old database or the
//! new one, never a mix, and a failure at any point leaves the live database as it was. `hook`
//! runs after the first pages are copied (step "copy").
void copy_into_live(Connection& live, const std::string& source, const StepHook& hook = {});

//! The SQLite URI that opens `path` read-only and immutable.
std::string immutable_uri(const std::string& path);

}  // namespace qelvan
