// The API's side of the backups: the shelf of backup files, and how the last automatic backup
// and its copy in the second folder went (for the data page and administrators' notice).
#pragma once

#include <mutex>
#include <string>

#include "app/store/backups.hpp"

namespace qelvan::api {

struct AppState;

struct BackupStatus {
  explicit BackupStatus(const std::string& backup_root) : shelf(backup_root) {}

  BackupShelf shelf;

  struct Report {
    //! The second folder's trouble at the last automatic backup (empty when none).
    std::string second_problem;
    //! Why the last automatic backup failed (empty when it succeeded).
    std::string last_error;
  };
  Report report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return report_;
  }
  void set_report(Report report) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_ = std::move(report);
  }

 private:
  mutable std::mutex mutex_;
  Report report_;
};

//! The second backup folder named in config.json (`backup_dir`, trimmed), or "".
std::string second_backup_dir(const AppState& app);

//! Makes an automatic backup now (with its copy in the second folder), logs and records how it
//! went; never throws. With `only_when_due`, only when the newest verified automatic backup is
//! older than a day (or there is none).
void run_automatic_backup(AppState& app, bool only_when_due);

//! Starts the background thread of automatic backups: cut-short copies are cleared, a backup is
//! made when one is due, and the check is repeated every hour, so one is made every 24 hours
//! (and soon after a sleeping computer wakes up). Call once the server is up.
void start_backup_schedule(AppState& app);

}  // namespace qelvan::api
