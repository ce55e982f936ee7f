/*
 * Serves administrators' backup endpoints: listing every backup on the shelf with the newest
 * verified time, checking one again, and restoring either the whole database or one institution's
 * cases. Each endpoint that acts on a backup resolves the body's `file` through listed_backup, so
 * later steps use the shelf's entry rather than the client's text. Both restore paths share
 * restore_mutex, taken with try_to_lock, so a second restore is refused at once instead of
 * waiting. A whole restore also holds other requests through the gate while it runs and closes
 * every session afterwards.
 */
#include "app/api/backup_endpoints.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <mutex>

#include "app/api/backup_status.hpp"
#include "app/store/institution_restore.hpp"
#include "app/store/restore.hpp"

namespace qelvan::api {
namespace {

//! How long a restore waits for the requests in progress to finish.
constexpr auto RESTORE_DRAIN_WAIT = std::chrono::seconds(30);

//! One restore at a time.
std::mutex restore_mutex;

//! A backup as the page sees it; an institution's administrator sees the counts of the own
//! institution only.
Json backup_json(const BackupEntry& e, const Scope& tenant) {
  // With an empty scope every institution's count is kept; otherwise only the count whose key
  // equals the scope's tenant id.
  Json counts = Json::object();
  for (const auto& [id, n] : e.counts.items()) {
    if (!tenant || id == *tenant) counts[id] = n;
  }
  return {{"file", e.file},         {"name", e.name},       {"kind", e.kind},
          {"folder", e.folder},     {"createdAt", e.created_at}, {"size", e.size},
          {"verified", e.verified}, {"sha256", e.sha256},   {"counts", std::move(counts)},
          {"checkedAt", e.checked_at}, {"problem", e.problem}};
}

//! The listed backup named by the body's `file`; a path that is not listed is never opened.
BackupEntry listed_backup(Call& call) {
  // A missing, non-string or empty `file` is refused before the shelf is searched.
  if (!call.body.contains("file") || !call.body["file"].is_string() ||
      call.body["file"].get<std::string>().empty()) {
    refuse(MSG_BACKUP_FILE_MISSING);
  }
  // The lookup is given the configured second folder as well as the name.
  std::optional<BackupEntry> found = call.app.backups.shelf.find(
      call.body["file"].get<std::string>(), second_backup_dir(call.app));
  if (!found) refuse(MSG_BACKUP_NOT_LISTED);
  return *found;
}

}  // namespace

void list_backups(Call& call) {
  const Json& user = need_admin(call);
  Scope tenant = scope(user);
  std::string second = second_backup_dir(call.app);
  Json list = Json::array();
  Json newest = nullptr;
  for (const BackupEntry& e : call.app.backups.shelf.list(second)) {
    // Only verified backups count toward newestVerifiedAt; creation times are compared as strings,
    // and the value stays null when none is verified.
    if (e.verified && (newest.is_null() || e.created_at > newest.get<std::string>())) {
      newest = e.created_at;
    }
    list.push_back(backup_json(e, tenant));
  }
  // A copy of the report, taken under BackupStatus's mutex.
  BackupStatus::Report report = call.app.backups.report();
  call.reply({{"backups", std::move(list)},
              {"newestVerifiedAt", std::move(newest)},
              {"secondDir", second},
              {"secondProblem", report.second_problem},
              {"lastError", report.last_error}});
}

void verify_backup(Call& call) {
  const Json& user = need_admin(call);
  BackupEntry checked = call.app.backups.shelf.verify(listed_backup(call));
  call.reply({{"backup", backup_json(checked, scope(user))}});
}

void restore_backup(Call& call) {
  const Json& user = need_admin(call);
  if (!is_super_admin(user)) refuse(MSG_RESTORE_NEEDS_SUPER, 403);
  BackupEntry chosen = listed_backup(call);
  // try_to_lock: a restore already holding the mutex makes this one fail at once with
  // MSG_RESTORE_BUSY.
  std::unique_lock<std::mutex> one_restore(restore_mutex, std::try_to_lock);
  if (!one_restore.owns_lock()) refuse(MSG_RESTORE_BUSY);
  // Waits up to RESTORE_DRAIN_WAIT for the requests in progress; if they do not finish, nothing
  // has been touched yet.
  if (!call.app.gate.hold_others(RESTORE_DRAIN_WAIT)) refuse(MSG_RESTORE_OTHERS_BUSY);
  // Declared only after hold_others succeeded, so release_others runs exactly when the hold was
  // taken, on every exit, including a refusal thrown by the restore.
  struct Release {
    RequestGate& gate;
    ~Release() { gate.release_others(); }
  } release{call.app.gate};
  // A failing restore becomes a refusal with status 400; the sessions are then left open.
  RestoreResult result = with_status(400, [&] {
    return restore_database(*call.app.store, call.app.backups.shelf, chosen, user);
  });
  // The accounts and passwords are now those of the backup: nobody stays signed in.
  call.app.sessions.close_all();
  call.app.logger->warn("数据库已从备份恢复：{}（恢复前的数据库已保存为 {}）", chosen.file,
                        result.safety.file);
  call.reply({{"restored", chosen.name}, {"safety", result.safety.file}});
}

void restore_institution_backup(Call& call) {
  const Json& user = need_admin(call);
  std::string tenant;
  // The platform administrator names the institution in the body; any other administrator is
  // confined to the own scope.
  if (is_super_admin(user)) {
    tenant = call.body.contains("tenantId") && call.body["tenantId"].is_string()
                 ? call.body["tenantId"].get<std::string>()
                 : "";
    if (tenant.empty()) refuse(MSG_RESTORE_NEEDS_TENANT);
  } else {
    tenant = scope(user).value_or("");
  }
  if (tenant.empty() || call.app.store->get_tenant(tenant).is_null()) {
    refuse(MSG_RESTORE_NO_SUCH_TENANT);
  }
  BackupEntry chosen = listed_backup(call);
  bool preview = call.body.contains("preview") && truthy(call.body["preview"]);
  BackupShelf& shelf = call.app.backups.shelf;
  // A preview returns the plan without taking restore_mutex.
  if (preview) {
    InstitutionRestorePlan plan = with_status(
        400, [&] { return preview_institution_restore(*call.app.store, shelf, chosen, tenant); });
    call.reply({{"preview", plan.json()}});
    return;
  }
  // Only the mutex is taken here; unlike a whole restore, other requests are not held.
  std::unique_lock<std::mutex> one_restore(restore_mutex, std::try_to_lock);
  if (!one_restore.owns_lock()) refuse(MSG_RESTORE_BUSY);
  InstitutionRestorePlan plan = with_status(
      400, [&] { return restore_institution(*call.app.store, shelf, chosen, tenant); });
  // The audit row is written only after restore_institution returned without throwing.
  call.app.store->audit(user, "data.restore_institution", "", "", chosen.name, tenant);
  call.app.logger->warn("机构 {} 的案件已从备份恢复：{}", tenant, chosen.file);
  call.reply({{"restored", chosen.name}, {"result", plan.json()}});
}

}  // namespace qelvan::api
