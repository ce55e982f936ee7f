// A server for the benchmark driver: `bench_serve product DIR` or `bench_serve bare DIR PORT`.
//
// product: the program's own start-up sequence on the data directory DIR (guard, data
//   directory and database preparation, log, API, server thread, readiness wait), then the
//   window's first request (GET /) — everything main_sequence does except the GTK window.
// bare: the floor for the same start: the same database opened and its schema checked, and a
//   bare cpp-httplib server on PORT that answers GET / with the same page; its first answer is
//   fetched the moment the port accepts.
//
// Either way the line "first-answer <status> <port>" is printed once the first answer arrived
// (the product picks its own port, as the program does); the server then keeps serving until
// standard input closes.
#include <httplib.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/platform/config.hpp"
#include "app/platform/db.hpp"
#include "app/platform/files.hpp"
#include "app/platform/net.hpp"
#include "app/platform/places.hpp"
#include "app/window/window.hpp"
#include "guard/startup.hpp"

// The start-up sequence itself, compiled in unchanged; only the window below stands in.
#include "app/main.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

void wait_for_stdin_to_close() {
  char buffer[64];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
}

int first_answer(int port) {
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/");
  return res ? res->status : 0;
}

int product() {
  // The program's own sequence, with the stand-in window above.
  guard::start();
  return qelvan::main_sequence();
}

int bare(const std::string& dir, int port) {
  using namespace qelvan;
  auto conn = connect(dir + "/data/" + DB_FILENAME);
  init_db(*conn);
  std::string web_dir = locate_web_dir(resource_places());
  httplib::Server server;
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(files::read_all(web_dir + "/index.html"), "text/html; charset=utf-8");
  });
  std::thread([&] { server.listen("127.0.0.1", port); }).detach();
  while (!try_connect(port, std::chrono::milliseconds(200))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("first-answer %d %d\n", first_answer(port), port);
  std::fflush(stdout);
  wait_for_stdin_to_close();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

// The window's part of the start: its first request is the page on `url`.
void qelvan::open_window(const std::string& url, const std::string&,
                         const std::shared_ptr<spdlog::logger>&) {
  httplib::Client client(url.substr(0, url.size() - 1));
  auto res = client.Get("/");
  std::printf("first-answer %d %s\n", res ? res->status : 0,
              url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2).c_str());
  std::fflush(stdout);
  wait_for_stdin_to_close();
  std::fflush(nullptr);
  std::_Exit(0);
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "product" && argc == 3) {
    ::setenv("QELVAN_HOME", argv[2], 1);
    return product();
  }
  if (mode == "bare" && argc == 4) return bare(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: %s product DIR | bare DIR PORT\n", argv[0]);
  return 2;
}
