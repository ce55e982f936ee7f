// Import of 10,000 cases (one payment each) and what it does to other writers.
//
// For several batchings of the import, a probe thread writes one audit row after another
// (the smallest write-and-commit there is) while the import runs, and the program prints the
// import's total time and the probe's worst and 99th-percentile wait. One batch for the whole
// import is the worst case for the probe; one commit per case is the slowest import. The last
// line runs the real endpoint over HTTP with the built-in batching while a second client keeps
// creating cases.
//
// Usage: api_import_batches [cases]   (default 10000)
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/api/app.hpp"
#include "app/api/server.hpp"
#include "app/platform/files.hpp"
#include "app/platform/net.hpp"
#include "app/store/import.hpp"
#include "app/store/store.hpp"

namespace {

using namespace qelvan;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

Json items_for(int count) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i) {
    items.push_back({{"caseNo", "IMP-" + std::to_string(i)},
                     {"insured", "某物流有限公司"},
                     {"recoverTarget", 100000 + i},
                     {"memo", "批量导入基准"},
                     {"payments", Json::array({{{"amount", 1000}, {"date", "2026-01-02"}}})}});
  }
  return items;
}

struct ProbeResult {
  double worst_ms = 0;
  double p99_ms = 0;
  std::size_t writes = 0;
};

//! Runs `work` while `probe_write` repeats; the probe's wait figures.
template <class Work, class ProbeWrite>
ProbeResult with_probe(Work work, ProbeWrite probe_write) {
  std::atomic<bool> done{false};
  std::vector<double> waits;
  std::thread probe([&] {
    while (!done) {
      auto start = Clock::now();
      probe_write();
      waits.push_back(ms(Clock::now() - start));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  work();
  done = true;
  probe.join();
  ProbeResult result;
  result.writes = waits.size();
  if (!waits.empty()) {
    std::sort(waits.begin(), waits.end());
    result.worst_ms = waits.back();
    result.p99_ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each result line as soon as it is known
  char pattern[] = "/tmp/qelvan-bench-XXXXXX";
  std::string dir = ::mkdtemp(pattern);
  Layout layout = ensure_layout(dir + "/home");
  files::make_dirs(dir + "/web");
  auto app = api::create_app(layout, dir + "/web");
  Store& store = *app->state().store;
  const Json items = items_for(count);

  struct Variant {
    const char* name;
    ImportBatching batching;
  };
  const auto forever = std::chrono::hours(1);
  const Variant variants[] = {
      {"one commit per case", {1, forever}},
      {"built-in batches", ImportBatching{}},
      {"1000 cases per batch", {1000, forever}},
      {"whole import in one piece", {static_cast<std::size_t>(count), forever}},
  };
  std::printf("import of %d cases, each with one payment\n", count);
  std::printf("%-28s %10s %14s %14s %8s\n", "batching", "import s", "probe worst ms",
              "probe p99 ms", "probes");
  int round = 0;
  for (const Variant& variant : variants) {
    std::string tenant = store.create_tenant("BENCH" + std::to_string(round++), "bench")["id"];
    double seconds = 0;
    std::size_t imported = 0;
    ProbeResult probe = with_probe(
        [&] {
          auto start = Clock::now();
          imported = import_cases(store, items, tenant, "bench", variant.batching).imported.size();
          seconds = ms(Clock::now() - start) / 1000;
        },
        [&] { store.audit(Json(), "bench.probe", "", "", "", "t_probe"); });
    std::printf("%-28s %10.2f %14.1f %14.1f %8zu%s\n", variant.name, seconds, probe.worst_ms,
                probe.p99_ms, probe.writes, imported == items.size() ? "" : "  (incomplete!)");
  }

  // The endpoint itself over HTTP, with a second client creating cases meanwhile.
  std::string tenant = store.create_tenant("HTTP", "bench")["id"];
  store.create_user("importer", "bench-password", "handler", tenant);
  store.create_user("prober", "bench-password", "handler", tenant);
  int port = find_free_port();
  std::thread server([&] { api::run_server(*app, "127.0.0.1", port); });
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(600, 0);
  while (!client.Get("/api/meta")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto token_of = [&](const char* user) {
    auto res = client.Post(
        "/api/login", std::string(R"({"username":")") + user + R"(","password":"bench-password"})",
        "application/json");
    return Json::parse(res->body)["token"].get<std::string>();
  };
  httplib::Headers importer = {{"Authorization", "Bearer " + token_of("importer")}};
  httplib::Headers prober = {{"Authorization", "Bearer " + token_of("prober")}};
  const std::string body = Json{{"cases", items}}.dump();
  httplib::Client probe_client("127.0.0.1", port);
  int probe_no = 0;
  double seconds = 0;
  bool answered = false;
  ProbeResult probe = with_probe(
      [&] {
        auto start = Clock::now();
        auto res = client.Post("/api/import/json", importer, body, "application/json");
        answered = res && res->status == 200;
        seconds = ms(Clock::now() - start) / 1000;
      },
      [&] {
        std::string one = Json{
            {"caseNo", "PROBE-" + std::to_string(probe_no++)},
            {"insured", "探针"},
            {"recoverTarget",
             1}}.dump();
        probe_client.Post("/api/cases", prober, one, "application/json");
      });
  std::printf("%-28s %10.2f %14.1f %14.1f %8zu%s\n", "HTTP import, built-in", seconds,
              probe.worst_ms, probe.p99_ms, probe.writes, answered ? "" : "  (failed!)");

  api::stop_server(*app);
  server.join();
  app.reset();
  files::remove_tree_quietly(dir);
  return 0;
}
