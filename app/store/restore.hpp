// Restoring the whole database from a listed backup while the program runs.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/store/backup_copy.hpp"
#include "app/store/backups.hpp"

namespace qelvan {

class Store;

//! What a restore did.
struct RestoreResult {
  //! The copy of the database as it was just before the restore.
  BackupEntry safety;
};

//! Replaces the live database of `store` by the backup `chosen`, in this order, each step named
//! to `hook` before it runs:
//!  "verify"  — the backup is checked again (integrity, checksum of its making);
//!  "safety"  — the live database is saved as a backup of kind "safety";
//!  "prepare" — the backup is copied to a staging file beside the automatic backups;
//!  "upgrade" — the staging copy's schema is brought up to date and the audit row `data.restore`
//!              (detail: the backup's name, by `user`) is written into it;
//!  "replace" — the staging copy is copied INTO the live database in one write transaction
//!              (`copy_into_live`, which names "copy" half-way).
//! A failure at any step leaves the live database as it was and throws; refusals are
//! ValidationError with a Chinese message. The caller keeps other requests out meanwhile.
RestoreResult restore_database(Store& store, BackupShelf& shelf, const BackupEntry& chosen,
                               const nlohmann::ordered_json& user, const StepHook& hook = {});

//! The same from "safety" on, for a database file the caller has checked already (the copy
//! inside a full archive); the audit row is `action` with `detail`.
RestoreResult restore_checked_database(Store& store, BackupShelf& shelf, const std::string& file,
                                       const nlohmann::ordered_json& user,
                                       const std::string& action, const std::string& detail,
                                       const StepHook& hook = {});

}  // namespace qelvan
