// Sign-in cost and parallelism: one sign-in alone, then two at once on separate connections.
// Two parallel sign-ins should take about as long as one (each is one password derivation on
// its own worker thread), not twice as long.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/api/app.hpp"
#include "app/api/server.hpp"
#include "app/platform/files.hpp"
#include "app/platform/net.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  using namespace qelvan;
  char pattern[] = "/tmp/qelvan-bench-XXXXXX";
  std::string dir = ::mkdtemp(pattern);
  Layout layout = ensure_layout(dir + "/home");
  files::make_dirs(dir + "/web");
  auto app = api::create_app(layout, dir + "/web");
  Store& store = *app->state().store;
  std::string tenant = store.create_tenant("B", "bench")["id"];
  store.create_user("one", "bench-password", "handler", tenant);
  store.create_user("two", "bench-password", "handler", tenant);

  int port = find_free_port();
  // run_server blocks this thread until stop_server is called, so the server must be stopped
  // before the join at the end.
  std::thread server([&] { api::run_server(*app, "127.0.0.1", port); });
  httplib::Client probe("127.0.0.1", port);
  while (!probe.Get("/api/meta")) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // A new client is built on each call, so the two sign-ins in a pair use separate connections
  // rather than queueing on one.
  auto sign_in = [port](const std::string& user) {
    httplib::Client client("127.0.0.1", port);
    auto res =
        client.Post("/api/login", R"({"username":")" + user + R"(","password":"bench-password"})",
                    "application/json");
    return res && res->status == 200;
  };

  const int rounds = 5;
  double single = 0, pair = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    sign_in("one");
    single += seconds_since(start);
    start = std::chrono::steady_clock::now();
    // The pair is timed from before the second thread starts until both sign-ins have returned, so
    // it measures the slower of the two.
    std::thread other([&] { sign_in("two"); });
    sign_in("one");
    other.join();
    pair += seconds_since(start);
  }
  std::printf("one sign-in: %.3f s\n", single / rounds);
  // The ratio compares totals over all rounds. For example, 1.0 s for five single sign-ins and 1.1
  // s for five pairs prints 1.10 x.
  std::printf("two parallel sign-ins: %.3f s (%.2f x one)\n", pair / rounds, pair / single);

  api::stop_server(*app);
  server.join();
  // The app is released only after the server thread has joined, and the data directory is removed
  // last.
  app.reset();
  files::remove_tree_quietly(dir);
  return 0;
}
