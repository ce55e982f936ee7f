#include "app/main.hpp"

#include <spdlog/spdlog.h>

#include <thread>

#include "app/api/app.hpp"
#include "app/db.hpp"
#include "app/net.hpp"
#include "app/places.hpp"
#include "app/seed.hpp"
#include "app/store/store.hpp"
#include "app/window.hpp"

namespace qelvan {
namespace {

constexpr const char* kHost = "127.0.0.1";

}  // namespace

PreparedData prepare_data() {
  PreparedData prepared;
  prepared.layout = ensure_layout(resolve_data_dir(true));
  // One connection prepares the schema and the first-run data and then becomes the API's
  // shared connection: closing it would checkpoint the log and opening another read the schema
  // again, both on the way to the first window.
  std::shared_ptr<Connection> conn = connect(prepared.layout.db);
  init_db(*conn);
  prepared.store = std::make_unique<Store>(conn);
  prepared.seeded = seed_first_run(*prepared.store, prepared.layout.root);
  return prepared;
}

int main_sequence() {
  PreparedData prepared = prepare_data();
  const Layout& layout = prepared.layout;
  std::shared_ptr<spdlog::logger> log = get_logger(layout);
  log->info("数据目录：{}", layout.root);
  if (std::string notice = prepared.seeded.notice(); !notice.empty()) log->warn("{}", notice);

  std::string web_dir = locate_web_dir(resource_places());
  require_web_dir(web_dir);
  std::shared_ptr<Connection> conn = prepared.store->shared_connection();
  std::unique_ptr<api::App> app = api::create_app(layout, web_dir, std::move(prepared.store));

  int port = find_free_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // The server thread never keeps the process alive: the process ends with the window.
  api::App* served = app.get();
  std::thread([served, port] { api::run_server(*served, kHost, port); }).detach();
  wait_until_ready(port);
  log->info("本地服务已启动：{}", url);
  // Two writes that need not hold up the window: the start's audit row, and folding the log
  // the last run left into the database (closing a connection would have done it on the way).
  std::thread([conn, seeded = prepared.seeded, log] {
    try {
      Store store(conn);
      record_bootstrap(store, seeded);
    } catch (const std::exception& e) {
      log->error("启动审计记录写入失败：{}", e.what());
    }
    if (!checkpoint_log(*conn)) log->warn("数据库日志合并未完成，将在下次写入时继续");
  }).detach();

  open_window(url, APP_TITLE, log);
  // The process ends right after this; requests still in progress are abandoned rather than
  // waited for, so the built API is deliberately not torn down.
  (void)app.release();
  return 0;
}

}  // namespace qelvan
