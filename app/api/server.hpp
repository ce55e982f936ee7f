// The App behind create_app: the shared state and the HTTP server that carries the route table.
// Callers outside the API need only app.hpp; tests reach the state through this header.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>

#include "app/api/app.hpp"
#include "app/api/http/connection_server.hpp"
#include "app/api/state.hpp"

namespace qelvan::api {

class App {
 public:
  App(const Layout& layout, const std::string& web_dir);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppState& state() { return state_; }
  ConnectionServer& server() { return server_; }
  //! True while `run_server` is inside its serving loop (or about to enter it).
  bool serving() const { return serving_.load(); }

 private:
  friend void run_server(App& app, const std::string& host, int port);
  friend bool stop_server_within(App& app, std::chrono::milliseconds wait);

  AppState state_;
  ConnectionServer server_;
  std::atomic<bool> serving_{false};
  std::atomic<bool> stop_requested_{false};
};

//! Asks the server to stop and waits up to `wait` for `run_server` to return; true when it did.
bool stop_server_within(App& app, std::chrono::milliseconds wait);

}  // namespace qelvan::api
