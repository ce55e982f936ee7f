#include "app/api/settings_endpoints.hpp"

#include <mutex>

#include "app/api/lan_settings.hpp"
#include "app/platform/config.hpp"
#include "app/platform/path_text.hpp"
#include "app/platform/server_client.hpp"
#include "app/formats/text.hpp"

namespace qelvan::api {
namespace {

//! Guards the in-memory copy of the configuration in AppState against two saves at once.
std::mutex config_copy_mutex;

}  // namespace

std::string clean_server_url(const std::string& text) {
  std::string url = trim(text);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string key_list_text(const Json& body) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : body.items()) {
    if (!first) out += ", ";
    first = false;
    out += "'" + item.key() + "'";
  }
  return out + "]";
}

std::string checked_backup_dir(const Json& given) {
  if (!truthy(given)) return "";
  if (!given.is_string()) refuse(MSG_BACKUP_DIR_NOT_TEXT);
  std::string folder = trim(given.get<std::string>());
  if (!folder.empty() && !path_of_text(folder).is_absolute()) {
    refuse(MSG_BACKUP_DIR_NOT_ABSOLUTE);
  }
  return folder;
}

void get_settings(Call& call) {
  need_user(call);
  const Layout& layout = call.app.layout;
  Json config = load_config(layout.root);
  Json server_url = config.contains("server_url") ? config["server_url"] : Json("");
  bool ai_enabled = config.contains("ai_enabled") ? truthy(config["ai_enabled"]) : true;
  Json answer = {{"dataDir", layout.root},
                 {"serverUrl", std::move(server_url)},
                 {"aiEnabled", ai_enabled},
                 {"appVersion", APP_VERSION},
                 {"dbFile", layout.db},
                 {"backupDir", config.contains("backup_dir") ? config["backup_dir"] : Json("")}};
  add_lan_settings(read_lan_settings(config), answer);
  call.reply(std::move(answer));
}

void save_settings(Call& call) {
  const Json& user = need_admin(call);
  const Json& body = call.body;
  const Layout& layout = call.app.layout;
  Json config = load_config(layout.root);
  bool lan_changes = names_lan_settings(body);
  // The team listener opens the ledger to the office network: the platform administrator's
  // decision alone.
  if (lan_changes && !is_super_admin(user)) refuse(MSG_LAN_NEEDS_SUPER, 403);
  if (lan_changes) merge_lan_settings(body, config);
  if (body.contains("serverUrl")) {
    const Json& given = body["serverUrl"];
    // A true value that is not text has no address in it: refused before anything is saved.
    if (truthy(given) && !given.is_string()) refuse(MSG_SERVER_URL_NOT_TEXT);
    std::string url = truthy(given) ? clean_server_url(given.get<std::string>()) : "";
    // An address the client can never reach (another scheme, no host) is refused now rather
    // than at every drafting request.
    if (!url.empty() && !ai::split_service_url(url)) refuse(MSG_SERVER_URL_UNUSABLE);
    config["server_url"] = url;
  }
  if (body.contains("aiEnabled")) config["ai_enabled"] = truthy(body["aiEnabled"]);
  if (body.contains("backupDir")) {
    std::string folder = checked_backup_dir(body["backupDir"]);
    if (folder.empty()) {
      config.erase("backup_dir");
    } else {
      config["backup_dir"] = folder;
    }
  }
  save_config(layout.root, config);
  {
    std::lock_guard<std::mutex> lock(config_copy_mutex);
    call.app.config = config;
  }
  call.app.store->audit(user, "settings.update", "", "", key_list_text(body));
  if (lan_changes) call.app.lan.apply(call.app);
  call.reply();
}

}  // namespace qelvan::api
