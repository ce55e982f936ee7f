// AppState: what every request handler shares — configuration, the shared database connection
// and its Store, the application secret, the session table and the log.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/api/http/request_gate.hpp"
#include "app/api/lan_listener.hpp"
#include "app/api/sessions.hpp"
#include "app/api/backup_status.hpp"
#include "app/platform/config.hpp"
#include "app/store/store.hpp"

namespace spdlog {
class logger;
}

namespace qelvan::api {

struct AppState {
  //! Fills the fields in order: layout, config, conn (schema ensured), store, secret, sessions,
  //! logger.
  AppState(const Layout& layout, std::string web_dir);

  Layout layout;
  //! Loaded at start; endpoints that need the configuration read the file afresh.
  Json config;
  std::shared_ptr<Connection> conn;
  std::unique_ptr<Store> store;
  std::string secret;
  SessionTable sessions;
  //! Every request passes it; a restore has it to itself.
  RequestGate gate;
  //! The backups of the data directory and how the last automatic one went.
  BackupStatus backups;
  std::shared_ptr<spdlog::logger> logger;
  //! Folder of index.html and the files served under /static/.
  std::string web_dir;
  //! The port being served (0 before `run_server`), for checking the Host header.
  std::atomic<int> port{0};
  //! The address the listener is bound to, set by `run_server` before it listens.
  std::string listener_address;
  //! The team listener (HTTPS on the office network), off unless config.json switches it on.
  //! Last, so it is taken down first: its requests use everything above.
  LanListener lan;
};

//! The tenant filter of `user`: none for the platform administrator, else the user's tenant.
Scope scope(const Json& user);
//! True for the roles super_admin and tenant_admin.
bool is_admin(const Json& user);

}  // namespace qelvan::api
