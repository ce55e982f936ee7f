#include "app/main.hpp"

#include <spdlog/spdlog.h>

#include <thread>

#include "app/api/app.hpp"
#include "app/platform/db.hpp"
#include "app/platform/memory_return.hpp"
#include "app/platform/net.hpp"
#include "app/platform/places.hpp"
#include "app/platform/stop_signal.hpp"
#include "guard/environment.hpp"
#include "app/store/seed.hpp"
#include "app/window/window.hpp"

namespace qelvan {
namespace {

constexpr const char* kHost = "127.0.0.1";
//! Set to 1, the program serves without a window until it is asked to stop (a PC that only
//! serves the team).
constexpr const char* kHeadlessEnv = "QELVAN_HEADLESS";

bool headless() { return guard::env_value(kHeadlessEnv).value_or("") == "1"; }

}  // namespace

Layout build_layout(std::string* first_run_notice) {
  std::string data_dir = resolve_data_dir(true);
  Layout layout = ensure_layout(data_dir);
  {
    // A short-lived connection prepares the schema and the first-run data; it is closed before
    // the API opens its own long-lived one, so the two never coexist.
    std::shared_ptr<Connection> conn = connect(layout.db);
    init_db(*conn);
    BootstrapResult seeded = bootstrap(conn, layout.root);
    if (first_run_notice != nullptr) *first_run_notice = seeded.notice();
  }
  return layout;
}

int main_sequence() {
  return_freed_memory_promptly();
  const bool without_window = headless();
  // Before the server starts, so a stop signal from then on ends the process cleanly.
  if (without_window) hold_stop_signals();
  std::string first_run_notice;
  Layout layout = build_layout(&first_run_notice);
  std::shared_ptr<spdlog::logger> log = get_logger(layout);
  log->info("数据目录：{}", layout.root);
  if (!first_run_notice.empty()) log->warn("{}", first_run_notice);

  std::string web_dir = locate_web_dir(resource_places());
  require_web_dir(web_dir);
  std::unique_ptr<api::App> app = api::create_app(layout, web_dir);

  int port = find_free_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // The server thread never keeps the process alive: the process ends with the window.
  api::App* served = app.get();
  std::thread([served, port] { api::run_server(*served, kHost, port); }).detach();
  wait_until_ready(port);
  log->info("本地服务已启动：{}", url);
  // After the server is up, so that a backup never delays the window.
  api::start_automatic_backups(*app);
  api::start_network_listener(*app);

  if (without_window) {
    log->info("无窗口运行（{}=1），收到停止信号后退出", kHeadlessEnv);
    const char* signal_name = wait_for_stop_signal();
    log->info("收到 {}，正在停止服务", signal_name);
    api::stop_network_listener(*app);
    api::stop_server(*app);
    log->info("服务已停止");
    (void)app.release();
    return 0;
  }

  open_window(url, APP_TITLE, log);
  // The process ends right after this; requests still in progress are abandoned rather than
  // waited for, so the built API is deliberately not torn down.
  (void)app.release();
  return 0;
}

}  // namespace qelvan
