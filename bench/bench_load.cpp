// Small reads from several clients at once:
// `bench_load [--tls HOST] PORT TOKEN CLIENTS REQUESTS PATH...`.
//
// With --tls the clients speak HTTPS to HOST (the team listener on one of the machine's
// addresses; its self-signed certificate is not verified here, the driver checks its
// fingerprint); without, plain HTTP to 127.0.0.1.
// CLIENTS threads, each on its own kept-alive connection, send REQUESTS GETs each, cycling
// through the PATHs, all signed in with TOKEN. Prints one line of JSON with the latency
// percentiles in milliseconds, the requests per second and the number of failed requests.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  std::string tls_host;
  if (argc > 2 && std::string(argv[1]) == "--tls") {
    tls_host = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s [--tls HOST] PORT TOKEN CLIENTS REQUESTS PATH...\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string token = argv[2];
  const int clients = std::atoi(argv[3]);
  const int requests = std::atoi(argv[4]);
  std::vector<std::string> paths(argv + 5, argv + argc);

  std::vector<std::vector<double>> latencies(clients);
  std::vector<int> failures(clients, 0);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::unique_ptr<httplib::ClientImpl> client_impl;
      if (tls_host.empty()) {
        client_impl = std::make_unique<httplib::ClientImpl>("127.0.0.1", port);
      } else {
        auto tls = std::make_unique<httplib::SSLClient>(tls_host, port);
        tls->enable_server_certificate_verification(false);
        client_impl = std::move(tls);
      }
      httplib::ClientImpl& client = *client_impl;
      client.set_keep_alive(true);
      httplib::Headers headers = {{"Authorization", "Bearer " + token}};
      for (int i = 0; i < requests; ++i) {
        const std::string& path = paths[(c + i) % paths.size()];
        auto begin = std::chrono::steady_clock::now();
        auto res = client.Get(path, headers);
        auto end = std::chrono::steady_clock::now();
        if (!res || res->status != 200) ++failures[c];
        latencies[c].push_back(std::chrono::duration<double, std::milli>(end - begin).count());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::vector<double> all;
  int failed = 0;
  for (int c = 0; c < clients; ++c) {
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
    failed += failures[c];
  }
  std::sort(all.begin(), all.end());
  auto percentile = [&](double p) {
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
  };
  std::printf("{\"p50_ms\": %.3f, \"p99_ms\": %.3f, \"max_ms\": %.3f, \"per_second\": %.1f, "
              "\"failed\": %d}\n",
              percentile(0.50), percentile(0.99), all.empty() ? 0.0 : all.back(),
              all.size() / seconds, failed);
  return failed == 0 ? 0 : 1;
}
