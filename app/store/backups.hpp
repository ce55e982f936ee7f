// The backups of an installation: automatic ones (backup/auto/), safety copies made before a
// restore (backup/safety/), the on-request copies of the backup endpoint (backup/, never deleted
// or rotated here), and copies of the automatic ones in a second folder named by an
// administrator. What each check found is kept in backup/auto/manifest.json.
//
// A copy is written under a hidden temporary name, checked, recorded in the manifest and only
// then renamed to its listed name: a copy cut short (a crash, a full disk) never appears in the
// list, and the next start removes what it left.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/store/backup_copy.hpp"

namespace qelvan {

class Store;

struct BackupEntry {
  std::string file;  //!< native path
  std::string name;  //!< file name
  std::string kind;  //!< "manual", "auto" or "safety"
  std::string folder;  //!< "main" or "second"
  std::string created_at;  //!< local YYYY-MM-DDTHH:MM:SS
  std::int64_t size = 0;
  bool verified = false;
  std::string sha256;
  std::string checked_at;
  //! Why the last check failed, in Chinese; empty when it passed or never ran.
  std::string problem;
  //! Cases per institution id.
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
};

//! What making one backup gave: the entry, and the second folder's trouble (empty when the copy
//! there is good or no second folder is named).
struct BackupOutcome {
  BackupEntry entry;
  std::string second_problem;
};

class BackupShelf {
 public:
  //! `backup_root` is the data directory's backup folder.
  explicit BackupShelf(std::string backup_root);

  const std::string& root() const { return root_; }
  std::string folder_of(const std::string& kind) const;

  //! A verified copy of the live database of `store`, of kind "auto" or "safety". An automatic
  //! one is also copied into `second_dir` (when not empty) and checked there, and both folders are
  //! thinned by the plan of backup_plan.hpp. Throws ValidationError when the copy fails its check.
  BackupOutcome make_backup(Store& store, const std::string& kind,
                            const std::string& second_dir = "");
  //! Every backup that may be listed, newest first.
  std::vector<BackupEntry> list(const std::string& second_dir) const;
  //! The listed backup whose native path is `file`.
  std::optional<BackupEntry> find(const std::string& file, const std::string& second_dir) const;
  //! Checks a listed backup again and records the result. A copy whose checksum differs from the
  //! one recorded when it was made is not good, whatever else it passes.
  BackupEntry verify(const BackupEntry& listed);
  //! Creation time of the newest verified automatic backup in the main folder, if any.
  std::optional<std::string> newest_auto_at() const;
  //! Removes copies cut short (hidden ".partial" files) from the folders.
  void remove_partials(const std::string& second_dir) const;

 private:
  nlohmann::ordered_json load_manifest() const;
  void save_manifest(const nlohmann::ordered_json& manifest) const;
  void record(const BackupEntry& entry);
  void forget(const std::string& folder, const std::string& name);
  std::string copy_to_second(const BackupEntry& entry, const std::string& second_dir);
  void thin(const std::string& folder, const std::string& dir, const std::string& just_made);

  std::string root_;
  mutable std::mutex manifest_mutex_;
  std::mutex making_mutex_;  // one copy of the live database at a time
};

}  // namespace qelvan
