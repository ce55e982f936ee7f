// Peak memory of the API process while it receives a 50 MiB attachment as Base64 in JSON.
//
// The upload is sent from a forked child so that only the server's own memory is measured in
// this process. Prints the body size, the peak resident growth and that growth as a multiple
// of the body: the request text itself is about one body, the decoded file about 0.75 more.
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app/api/app.hpp"
#include "app/api/server.hpp"
#include "app/platform/files.hpp"
#include "app/platform/net.hpp"

namespace {

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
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
  store.create_user("bench", "bench-password", "handler", tenant);
  std::string case_id =
      store.create_case({{"caseNo", "B-1"}, {"insured", "x"}, {"recoverTarget", 1}}, tenant)["id"];

  int port = find_free_port();
  std::thread server([&] { api::run_server(*app, "127.0.0.1", port); });
  httplib::Client client("127.0.0.1", port);
  while (!client.Get("/api/meta")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto login = client.Post("/api/login", R"({"username":"bench","password":"bench-password"})",
                           "application/json");
  std::string token = nlohmann::json::parse(login->body)["token"];

  const std::size_t bytes = static_cast<std::size_t>(MAX_UPLOAD_BYTES);
  const std::size_t body_size = bytes / 3 * 4 + 4 + 64;
  reset_peak();
  long before = status_kib("VmRSS:");

  pid_t child = ::fork();
  if (child == 0) {
    std::string body = R"({"filename":"big.bin","content":")";
    body.append(bytes / 3 * 4, 'A');
    body += R"(AAA="})";
    httplib::Client sender("127.0.0.1", port);
    sender.set_write_timeout(300, 0);
    sender.set_read_timeout(300, 0);
    auto res = sender.Post("/api/cases/" + case_id + "/attachments",
                           {{"Authorization", "Bearer " + token}}, body, "application/json");
    std::_Exit(res && res->status == 200 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  long peak = status_kib("VmHWM:");

  std::printf("upload accepted: %s\n",
              WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "yes" : "no");
  std::printf("request body: %.1f MiB\n", body_size / 1048576.0);
  std::printf("peak resident growth: %.1f MiB (%.2f x body)\n", (peak - before) / 1024.0,
              (peak - before) * 1024.0 / body_size);

  api::stop_server(*app);
  server.join();
  app.reset();
  files::remove_tree_quietly(dir);
  return 0;
}
