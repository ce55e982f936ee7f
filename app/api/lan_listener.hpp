// The team listener: HTTPS on the office network beside the loopback server, off by default.
// `apply` brings it in line with config.json (at start and after every settings save): it
// finds the certificate (the provided pair, or the generated one, made or renewed as needed),
// the addresses and names, the allowed subnets, and (re)starts or stops the server. Switching
// it off closes the listener at once and ends every session made through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/api/http/tls_context.hpp"
#include "app/api/lan_settings.hpp"
#include "app/api/sign_in_throttle.hpp"
#include "app/platform/net_interfaces.hpp"
#include "app/platform/subnets.hpp"

namespace spdlog {
class logger;
}

namespace qelvan::api {

struct AppState;
class NetworkServer;
class NetworkRules;

//! What the settings page shows of the listener.
struct LanStatus {
  bool enabled = false;
  bool running = false;
  int port = DEFAULT_LAN_PORT;
  //! The https addresses to open, the machine's addresses first.
  std::vector<std::string> urls;
  std::string fingerprint;
  //! "generated" or "provided"; empty before a certificate was loaded.
  std::string certificate;
  std::int64_t certificate_expires = 0;
  //! The subnets that may connect (the configured ones, else the machine's own).
  std::vector<std::string> subnets;
  int idle_minutes = DEFAULT_LAN_IDLE_MINUTES;
  //! Why the listener is not running although it is switched on; empty otherwise.
  std::string error;
};

class LanListener {
 public:
  LanListener();
  LanListener(const LanListener&) = delete;
  LanListener& operator=(const LanListener&) = delete;
  //! Stops the listener and waits for its connections.
  ~LanListener();

  //! Reads config.json and starts, restarts or stops the listener to match. Never throws:
  //! what keeps it from running is logged and reported in `status().error`.
  void apply(AppState& app);
  //! Stops the listener and ends its sessions, as switching it off does, and waits for its
  //! connections to end. Not for the listener's own requests (a settings save uses `apply`).
  void stop(AppState& app);
  LanStatus status() const;
  //! Follows a change of the machine's addresses (names, subnets, a generated certificate)
  //! while serving; without `force` at most every ADDRESS_CHECK_INTERVAL. Each new connection
  //! and each GET /api/lan call it.
  void refresh(AppState& app, bool force = false);

  static constexpr auto ADDRESS_CHECK_INTERVAL = std::chrono::seconds(3);

  //! Per-address sign-in throttling of the network listener.
  SignInThrottle throttle;

 private:
  //! What serving needs for a set of addresses.
  struct Prepared {
    LanStatus status;
    TlsContext context;
    std::vector<std::string> hosts;
    std::vector<Subnet> subnets;
    std::string pointer;
  };
  //! Fills `out` for `settings` and the interfaces `found`; their addresses. Throws when no
  //! certificate can serve.
  std::vector<std::string> prepare_locked(AppState& app, const LanSettings& settings,
                                          const std::vector<InterfaceAddress>& found,
                                          Prepared& out);
  void start_locked(AppState& app, const LanSettings& settings);
  //! True when `peer` may connect (after following any change of the machine's addresses).
  bool admits(AppState& app, const std::string& peer);
  void refresh_locked(AppState& app, bool force);
  //! Closes the listening socket at once; the server's thread is joined later (by the next
  //! stop or the destructor), since the request switching it off may run on that very server.
  void stop_locked(AppState& app);
  //! Logs a refused connection, at most once a minute per address and reason.
  void log_refusal(AppState& app, const std::string& peer, const std::string& reason);

  mutable std::mutex lock_;
  LanStatus status_;
  LanSettings active_;
  std::unique_ptr<NetworkServer> server_;
  std::shared_ptr<NetworkRules> rules_;
  std::vector<Subnet> subnets_;
  //! The machine's addresses the listener was last prepared for, and when they were read.
  std::vector<std::string> addresses_;
  std::chrono::steady_clock::time_point last_check_{};
  std::thread thread_;
  //! Stopped servers with their threads, joined by the destructor.
  std::vector<std::pair<std::unique_ptr<NetworkServer>, std::thread>> stopped_;
  std::mutex refusal_log_lock_;
  std::unordered_map<std::string, double> refusals_logged_;
};

//! Loads the certificate the listener serves for `settings` into `status` and returns the PEM
//! pair: the provided files (checked), or the generated pair under `<data>/tls/`, made anew
//! when missing, unusable, expiring within 30 days or not naming this machine's host name and
//! `addresses`. Throws ValidationError in Chinese.
std::pair<std::string, std::string> lan_certificate(const std::string& data_dir,
                                                    const LanSettings& settings,
                                                    const std::vector<std::string>& addresses,
                                                    LanStatus& status,
                                                    std::shared_ptr<spdlog::logger> log);

}  // namespace qelvan::api
