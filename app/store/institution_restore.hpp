// Restoring one institution's cases and their entries from a backup, leaving every other
// institution's rows untouched.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/store/backup_copy.hpp"
#include "app/store/backups.hpp"

namespace qelvan {

class Store;

//! What a restore of one institution would do, by case.
struct InstitutionRestorePlan {
  //! Cases in the backup that the database no longer has.
  std::vector<std::string> come_back;
  //! Cases the database has that the backup does not.
  std::vector<std::string> go;
  //! Cases in both whose row or entries differ.
  std::vector<std::string> change;
  //! Cases in both, the same.
  std::size_t same = 0;
  //! The plan as JSON: counts and the case numbers of each group.
  nlohmann::ordered_json json() const;
};

//! The institution's tables, in the order their rows are deleted (entries before cases).
const std::vector<std::string>& institution_tables();

//! Compares the institution `tenant_id` in the live database with the backup `chosen` (checked
//! again first). Changes nothing.
InstitutionRestorePlan preview_institution_restore(Store& store, BackupShelf& shelf,
                                                   const BackupEntry& chosen,
                                                   const std::string& tenant_id);

//! Replaces the cases of `tenant_id` and their entries by those of the backup `chosen`, in one
//! transaction, after saving the live database as a safety backup. Steps named to `hook`:
//! "verify", "safety", "prepare", "delete", "insert", "commit". A failure at any step leaves the
//! database as it was. Returns the plan that was carried out.
InstitutionRestorePlan restore_institution(Store& store, BackupShelf& shelf,
                                           const BackupEntry& chosen, const std::string& tenant_id,
                                           const StepHook& hook = {});

}  // namespace qelvan
