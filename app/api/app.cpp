#include "app/api/app.hpp"

#include <spdlog/spdlog.h>

#include <thread>

#include "app/api/backup_status.hpp"
#include "app/api/frame.hpp"
#include "app/api/routes.hpp"
#include "app/api/server.hpp"
#include "app/api/http/server_config.hpp"

namespace qelvan::api {
namespace {

constexpr const char* LOOPBACK = "127.0.0.1";
constexpr auto STOP_POLL = std::chrono::milliseconds(5);
//! How long dropping the App waits for the server to wind down before leaving it be.
constexpr auto DROP_WAIT = std::chrono::milliseconds(1000);

}  // namespace

App::App(const Layout& layout, const std::string& web_dir) : state_(layout, web_dir) {
  configure_server(server_);
}

std::unique_ptr<App> create_app(const Layout& layout, const std::string& web_dir) {
  auto app = std::unique_ptr<App>(new App(layout, web_dir));
  install_frame(app->server(), app->state(), route_table());
  return app;
}

void run_server(App& app, const std::string& host, int port) {
  // Runs on a thread of its own: failures are logged, never thrown.
  if (host != LOOPBACK && host != "localhost") {
    app.state().logger->error("本地服务只能在本机地址上运行，拒绝监听 {}", host);
    return;
  }
  app.serving_ = true;
  if (app.stop_requested_) {
    app.serving_ = false;
    return;
  }
  app.state().port = port;
  app.state().listener_address = LOOPBACK;
  if (!app.server().bind_to_port(LOOPBACK, port)) {
    app.state().logger->error("本地服务无法监听端口 {}", port);
  } else {
    app.server().widen_backlog();
    app.server().listen_after_bind();
  }
  app.serving_ = false;
}

void start_automatic_backups(App& app) { start_backup_schedule(app.state()); }

void start_network_listener(App& app) { app.state().lan.apply(app.state()); }

void stop_network_listener(App& app) { app.state().lan.stop(app.state()); }

bool stop_server_within(App& app, std::chrono::milliseconds wait) {
  app.stop_requested_ = true;
  auto deadline = std::chrono::steady_clock::now() + wait;
  // stop() is a no-op until the listening loop has started, so it is repeated until run_server
  // has really left.
  while (app.serving_) {
    app.server().stop();
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(STOP_POLL);
  }
  return true;
}

void stop_server(App& app) {
  stop_server_within(app, std::chrono::hours(24 * 365));
}

}  // namespace qelvan::api

void std::default_delete<qelvan::api::App>::operator()(qelvan::api::App* app) const noexcept {
  if (app == nullptr) return;
  // Requests still running use the App; when they do not finish soon (a drafting request can
  // take minutes) the App is left to the end of the process instead of being freed under them.
  if (qelvan::api::stop_server_within(*app, qelvan::api::DROP_WAIT)) delete app;
}
