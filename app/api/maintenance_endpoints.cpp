#include "app/api/maintenance_endpoints.hpp"

#include "app/platform/clock.hpp"
#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "app/store/seed.hpp"
#include "app/store/maintenance.hpp"

namespace qelvan::api {

std::string backup_file_name() {
  return "qelvan-" + clock::format_local(clock::now(), "%Y%m%d-%H%M%S") + ".db";
}

bool tenant_folder_name_ok(std::string_view tenant_id) {
  if (tenant_id.empty() || tenant_id == "." || tenant_id == "..") return false;
  return tenant_id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void backup_now(Call& call) {
  const Json& user = need_admin(call);
  std::string name = backup_file_name();
  std::string path = path_in_folder(call.app.layout.backup, name);
  files::make_dirs(call.app.layout.backup);
  backup_database(*call.app.store, path);
  call.app.store->audit(user, "data.backup", "", "", name);
  call.reply({{"file", path}});
}

void clear_all(Call& call) {
  const Json& user = need_admin(call);
  Scope tenant = scope(user);
  if (!tenant) refuse(MSG_CLEAR_NEEDS_TENANT);
  // The id names the folder that is removed below: one that could reach another folder (or the
  // files folder itself) is refused before anything is deleted.
  if (!tenant_folder_name_ok(*tenant)) refuse(MSG_CLEAR_BAD_TENANT);
  clear_tenant_data(*call.app.store, *tenant);
  // After the lock is released; every failure of the removal is skipped.
  files::remove_tree_quietly(call.app.layout.files + "/" + *tenant);
  call.app.store->audit(user, "data.clear_all", "", "", "", *tenant);
  call.reply();
}

void restore_demo(Call& call) {
  const Json& user = need_admin(call);
  // bootstrap holds the store's write lock for its whole run.
  BootstrapSummary summary = bootstrap(*call.app.store, call.app.layout.root).summary;
  call.app.store->audit(user, "data.restore_demo", "", "", summary.render());
  call.reply({{"created", summary.json()}});
}

}  // namespace qelvan::api
