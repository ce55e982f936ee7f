// The program's start-up without its window, for the reliability suite: data directory from
// QELVAN_HOME, schema and first-run data, then the API on the port given, until killed.
//
// Usage: reliability_server <port> <web directory>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/api/app.hpp"
#include "app/platform/config.hpp"
#include "app/platform/db.hpp"
#include "app/platform/places.hpp"
#include "app/store/seed.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <port> <web directory>\n", argv[0]);
    return 2;
  }
  try {
    using namespace qelvan;
    Layout layout = ensure_layout(resolve_data_dir(true));
    {
      std::shared_ptr<Connection> conn = connect(layout.db);
      init_db(*conn);
      bootstrap(conn, layout.root);
    }
    get_logger(layout);
    require_web_dir(argv[2]);
    std::unique_ptr<api::App> app = api::create_app(layout, argv[2]);
    api::start_automatic_backups(*app);
    api::run_server(*app, "127.0.0.1", std::atoi(argv[1]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reliability_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
