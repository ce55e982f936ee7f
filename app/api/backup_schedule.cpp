/*
 * Runs automatic backups on a detached background thread: at start it clears partial copies, then
 * every hour makes a backup when the newest automatic one is a day old or missing. Each run stores
 * its outcome (the second folder's problem or the error) in BackupStatus's report, and the second
 * folder is read again from config.json on every call.
 */
#include <spdlog/spdlog.h>

#include <chrono>
#include <thread>

#include "app/api/backup_status.hpp"
#include "app/api/state.hpp"
#include "app/formats/text.hpp"
#include "app/platform/clock.hpp"

namespace qelvan::api {
namespace {

constexpr auto BACKUP_EVERY = std::chrono::hours(24);
constexpr auto BACKUP_CHECK_EVERY = std::chrono::hours(1);

bool automatic_backup_due(const BackupShelf& shelf) {
  std::optional<std::string> newest = shelf.newest_auto_at();
  if (!newest) return true;
  // Due when the newest automatic time is at or before now minus 24 hours, compared as local-time
  // text in this format.
  std::string day_ago = clock::format_local(clock::now() - BACKUP_EVERY, "%Y-%m-%dT%H:%M:%S");
  return *newest <= day_ago;
}

}  // namespace

std::string second_backup_dir(const AppState& app) {
  Json config = load_config(app.layout.root);
  if (!config.contains("backup_dir") || !config["backup_dir"].is_string()) return "";
  return trim(config["backup_dir"].get<std::string>());
}

void run_automatic_backup(AppState& app, bool only_when_due) {
  BackupStatus::Report report;
  try {
    // When no backup is due, this returns before set_report, so the previous report stays.
    if (only_when_due && !automatic_backup_due(app.backups.shelf)) return;
    std::string second = second_backup_dir(app);
    BackupOutcome outcome = app.backups.shelf.make_backup(*app.store, "auto", second);
    app.logger->info("自动备份完成：{}", outcome.entry.file);
    report.second_problem = outcome.second_problem;
    if (!report.second_problem.empty()) app.logger->warn("{}", report.second_problem);
  } catch (const std::exception& e) {
    report.last_error = std::string("自动备份失败：") + e.what();
    app.logger->error("{}", report.last_error);
  }
  // Stored on success and on failure; a fresh Report clears the last error after a good backup.
  app.backups.set_report(std::move(report));
}

void start_backup_schedule(AppState& app) {
  // Detached like the server thread: the process ends with the window, abandoning it.
  std::thread([&app] {
    try {
      // A failed cleanup is ignored so the schedule still starts.
      app.backups.shelf.remove_partials(second_backup_dir(app));
    } catch (const std::exception&) {
    }
    for (;;) {
      run_automatic_backup(app, true);
      std::this_thread::sleep_for(BACKUP_CHECK_EVERY);
    }
  }).detach();
}

}  // namespace qelvan::api
