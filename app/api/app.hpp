// The local HTTP API as the start-up sequence sees it: build it, serve it, stop it.
#pragma once

#include <memory>
#include <string>

#include "app/platform/config.hpp"

namespace qelvan::api {

class App;  // the built application: AppState + httplib::Server with the route table

//! Builds the shared state and registers every route; `web_dir` holds index.html and its files.
std::unique_ptr<App> create_app(const Layout& layout, const std::string& web_dir);
//! Serves on `host`:`port`; blocks while serving.
void run_server(App& app, const std::string& host, int port);
//! Starts the automatic backups on a thread of their own (backup_status.hpp).
void start_automatic_backups(App& app);
//! Ends `run_server` (tests and orderly shutdown).
void stop_server(App& app);
//! Starts the team listener when config.json switches it on (lan_listener.hpp); call after
//! `run_server` is up. Settings saves apply it again by themselves.
void start_network_listener(App& app);
//! Stops the team listener and ends its sessions (orderly shutdown).
void stop_network_listener(App& app);

}  // namespace qelvan::api

// App stays opaque to its callers, so its deletion is defined beside create_app; this lets any
// file hold and drop the unique_ptr without seeing the server's headers.
template <>
struct std::default_delete<qelvan::api::App> {
  void operator()(qelvan::api::App* app) const noexcept;
};
