/*
 * Runs the HTTPS team listener as one `NetworkServer` at a time, guarded by `lock_`. `apply` reads
 * the settings and either leaves the server serving or stops it and starts another;
 * `prepare_locked` derives the subnets, certificate, host names, URLs and the plain-HTTP pointer
 * page for a set of addresses. While serving, `admits` and `refresh` re-read the machine's
 * addresses at most every few seconds and, on a change, update the running server in place.
 * Stopped servers are parked in `stopped_` with their threads and joined later, by the next stop,
 * `stop` or the destructor.
 */
#include "app/api/lan_listener.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "app/api/frame.hpp"
#include "app/api/routes.hpp"
#include "app/api/state.hpp"
#include "app/api/http/network_server.hpp"
#include "app/api/http/server_config.hpp"
#include "app/formats/text.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/config.hpp"
#include "app/platform/net_interfaces.hpp"
#include "app/platform/subnets.hpp"
#include "app/platform/tls_certificate.hpp"

namespace qelvan::api {
namespace {

//! The network listener listens on every IPv4 address of the machine.
constexpr const char* ANY_ADDRESS = "0.0.0.0";

std::string with_port(const std::string& name, int port) {
  return port == 443 ? name : name + ":" + std::to_string(port);
}

// Skips empty items and duplicates, keeping the first-seen order.
void add_unique(std::vector<std::string>& list, const std::string& item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
    list.push_back(item);
  }
}

//! The names a browser may use for the listener, the addresses first: the machine's current
//! addresses, the certificate's addresses and names (no wildcards), the host name.
std::vector<std::string> names_for(const std::vector<std::string>& addresses,
                                   const tls::CertificateInfo& certificate) {
  std::vector<std::string> names;
  for (const std::string& address : addresses) add_unique(names, address);
  for (const std::string& address : certificate.ip_addresses) add_unique(names, address);
  // Wildcard names cannot be opened as they stand, so they are skipped; names are lower-cased so
  // that duplicates differing in case collapse.
  for (const std::string& name : certificate.dns_names) {
    if (name.find('*') == std::string::npos) add_unique(names, lower_ascii(name));
  }
  std::string host = host_name();
  // The host name is used only when it is made of ASCII letters, digits, hyphens and dots; a name
  // with a space or an underscore is left out.
  bool plain = !host.empty() && host.find_first_not_of(
                                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
                                    std::string::npos;
  if (plain) add_unique(names, lower_ascii(host));
  return names;
}

std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

//! The whole plain-HTTP answer: a short page naming the https addresses, nothing else.
std::string pointer_answer(const std::vector<std::string>& urls) {
  std::string links;
  for (const std::string& url : urls) {
    std::string safe = html_escape(url);
    links += "<li><a href=\"" + safe + "\">" + safe + "</a></li>";
  }
  std::string body =
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>请使用 HTTPS "
      "访问</title></head><body><p>本系统只接受加密连接（HTTPS），请改用以下地址访问：</p><ul>" +
      links + "</ul></body></html>";
  // The page is sent as a 400 on a closed connection; Content-Length is the body's byte count,
  // counting the UTF-8 bytes of its Chinese text.
  return "HTTP/1.1 400 Bad Request\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n"
         "Connection: close\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "X-Frame-Options: DENY\r\n"
         "\r\n" + body;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  // Items are joined by the Chinese enumeration comma, with none before the first.
  for (const std::string& item : items) text += (text.empty() ? "" : "、") + item;
  return text;
}

// The idle time is not compared: `apply` puts it in force without a restart.
bool same_settings(const LanSettings& a, const LanSettings& b) {
  return a.enabled == b.enabled && a.port == b.port && a.subnets == b.subnets &&
         a.cert_file == b.cert_file && a.key_file == b.key_file;
}

}  // namespace

LanListener::LanListener() = default;

LanListener::~LanListener() {
  // The serving thread is joined only after `stop`, then every thread parked in `stopped_`.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  for (auto& [server, thread] : stopped_) {
    if (thread.joinable()) thread.join();
  }
}

void LanListener::apply(AppState& app) {
  std::lock_guard<std::mutex> guard(lock_);
  LanSettings settings = read_lan_settings(load_config(app.layout.root));
  // Set before the enabled check, so a new idle time holds whether the listener is on, off or
  // unchanged.
  app.sessions.set_network_idle_seconds(settings.idle_minutes * 60.0);
  status_.idle_minutes = settings.idle_minutes;
  if (!settings.enabled) {
    // Read before the status is reset, so "switched off" is logged only when it had been on.
    bool was_on = status_.enabled;
    stop_locked(app);
    status_ = LanStatus{};
    status_.port = settings.port;
    status_.idle_minutes = settings.idle_minutes;
    active_ = settings;
    if (was_on) app.logger->info("局域网共享已关闭");
    return;
  }
  // Nothing the listener depends on changed: it goes on serving (a new idle time is already
  // in force above).
  if (server_ && same_settings(settings, active_)) {
    // Stored so that fields not compared, such as the idle time, stay current.
    active_ = settings;
    return;
  }
  // Any other change stops the old server before the new one binds, so a restart on the same port
  // finds it free.
  stop_locked(app);
  start_locked(app, settings);
}

void LanListener::stop(AppState& app) {
  std::vector<std::pair<std::unique_ptr<NetworkServer>, std::thread>> ending;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_locked(app);
    status_.running = false;
    // The parked servers are taken out under the lock and joined after it is released.
    ending.swap(stopped_);
  }
  // Never called from one of the listener's own requests, so its threads can be waited for;
  // outside the lock, which a request still finishing (GET /api/lan) may need.
  for (auto& [server, thread] : ending) {
    if (thread.joinable()) thread.join();
  }
}

LanStatus LanListener::status() const {
  std::lock_guard<std::mutex> guard(lock_);
  return status_;
}

std::vector<std::string> LanListener::prepare_locked(AppState& app, const LanSettings& settings,
                                                     const std::vector<InterfaceAddress>& found,
                                                     Prepared& out) {
  std::vector<std::string> addresses;
  for (const InterfaceAddress& item : found) {
    addresses.push_back(item.address);
    // Without configured subnets, each interface's own subnet, from its address and prefix, is
    // allowed; configured subnets that do not parse are skipped.
    if (settings.subnets.empty()) {
      if (auto value = parse_ipv4(item.address)) out.subnets.push_back(subnet_of(*value, item.prefix));
    }
  }
  for (const std::string& text : settings.subnets) {
    if (auto subnet = parse_subnet(text)) out.subnets.push_back(*subnet);
  }
  // Two interfaces on one network show their subnet once.
  for (const Subnet& subnet : out.subnets) add_unique(out.status.subnets, subnet.text());
  // Throws when no certificate can serve; the caller reports it.
  auto pair = lan_certificate(app.layout.root, settings, addresses, out.status, app.logger);
  out.context = make_server_context(pair.first, pair.second);
  tls::CertificateInfo certificate = tls::describe_certificate(pair.first);
  for (const std::string& name : names_for(addresses, certificate)) {
    add_unique(out.hosts, with_port(name, settings.port));
    out.status.urls.push_back("https://" + with_port(name, settings.port) + "/");
  }
  out.pointer = pointer_answer(out.status.urls);
  return addresses;
}

void LanListener::start_locked(AppState& app, const LanSettings& settings) {
  // On any failure below, `server_` stays null and `running` false, so `refresh_locked` does
  // nothing until the next `apply`.
  status_ = LanStatus{};
  status_.enabled = true;
  status_.port = settings.port;
  status_.idle_minutes = settings.idle_minutes;
  active_ = settings;

  Prepared prepared;
  // The prepared copy receives the certificate fields; `status_` takes it only once the server
  // runs, so a failed start shows just the error.
  prepared.status = status_;
  try {
    addresses_ = prepare_locked(app, settings, network_addresses(), prepared);
  } catch (const std::exception& e) {
    status_.error = std::string("证书不可用：") + e.what();
    app.logger->error("局域网共享未能开启：{}", status_.error);
    return;
  }
  // Set now so the first connections do not read the addresses again at once.
  last_check_ = std::chrono::steady_clock::now();
  subnets_ = prepared.subnets;
  rules_ = std::make_shared<NetworkRules>();
  rules_->set_hosts(prepared.hosts);

  NetworkServer::Rules server_rules;
  // The server calls back into this listener and `app`, so both must outlive it; the destructor
  // stops and joins every server.
  server_rules.admits = [this, &app](const std::string& peer) { return admits(app, peer); };
  server_rules.pointer_answer = prepared.pointer;
  server_rules.log_refusal = [this, &app](const std::string& peer, const std::string& reason) {
    log_refusal(app, peer, reason);
  };
  auto server = std::make_unique<NetworkServer>(prepared.context, std::move(server_rules));
  configure_server(*server);
  install_frame(*server, app, route_table(), rules_);
  // On failure the server is destroyed when the function returns.
  if (!server->bind_to_port(ANY_ADDRESS, settings.port)) {
    status_.error = "无法监听端口 " + std::to_string(settings.port) + "：端口可能已被其他程序占用";
    app.logger->error("局域网共享未能开启：{}", status_.error);
    return;
  }
  server->widen_backlog();
  NetworkServer* serving = server.get();
  // The thread uses a raw pointer; `server_`, and later `stopped_`, owns the server and is joined
  // before it is dropped.
  thread_ = std::thread([serving] { serving->listen_after_bind(); });
  // stop() has no effect before the serving loop runs, so it is waited for.
  for (int i = 0; i < 2000 && !serving->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server_ = std::move(server);
  status_ = prepared.status;
  status_.running = true;
  app.logger->info("局域网共享已开启：{}（证书指纹 {}）", joined(status_.urls), status_.fingerprint);
}

// Runs for each new connection, so an address refresh that is due happens here, under the lock,
// before the peer is matched against the subnets.
bool LanListener::admits(AppState& app, const std::string& peer) {
  std::lock_guard<std::mutex> guard(lock_);
  refresh_locked(app, false);
  return in_any(subnets_, peer);
}

void LanListener::refresh(AppState& app, bool force) {
  std::lock_guard<std::mutex> guard(lock_);
  refresh_locked(app, force);
}

void LanListener::refresh_locked(AppState& app, bool force) {
  if (!server_) return;
  auto now = std::chrono::steady_clock::now();
  // `last_check_` is updated before reading, so a read is not repeated within 3 seconds. The
  // address lists compare in order, so a change of order counts as a change.
  if (!force && now - last_check_ < ADDRESS_CHECK_INTERVAL) return;
  last_check_ = now;
  std::vector<InterfaceAddress> found = network_addresses();
  std::vector<std::string> current;
  for (const InterfaceAddress& item : found) current.push_back(item.address);
  if (current == addresses_) return;
  // The machine's addresses changed (a new network, another DHCP lease): the names, the
  // allowed subnets and a generated certificate follow without a restart, so the sessions and
  // the connections already open go on.
  Prepared prepared;
  // Enabled, running and port are kept, while URLs and subnets are cleared because
  // `prepare_locked` appends to them.
  prepared.status = status_;
  prepared.status.urls.clear();
  prepared.status.subnets.clear();
  try {
    addresses_ = prepare_locked(app, active_, found, prepared);
  } catch (const std::exception& e) {
    app.logger->error("本机网络地址已变化，但局域网共享的证书未能更新：{}", e.what());
    // Recording the new addresses keeps the failure from being retried every 3 seconds; the old
    // certificate and names go on serving until the addresses change again.
    addresses_ = current;
    return;
  }
  // The running server takes the new context and pointer page, so sessions and open connections
  // continue.
  server_->update(prepared.context, prepared.pointer);
  rules_->set_hosts(prepared.hosts);
  subnets_ = prepared.subnets;
  status_ = prepared.status;
  app.logger->info("本机网络地址已变化，局域网共享已更新：{}（证书指纹 {}）", joined(status_.urls),
                   status_.fingerprint);
}

void LanListener::stop_locked(AppState& app) {
  // Servers stopped earlier have long finished; their threads are collected here.
  std::erase_if(stopped_, [](auto& entry) {
    if (entry.first->is_running()) return false;
    if (entry.second.joinable()) entry.second.join();
    return true;
  });
  if (server_) {
    server_->stop();
    stopped_.emplace_back(std::move(server_), std::move(thread_));
  }
  // Every network session ends, and the sign-in throttle is cleared with it.
  std::size_t ended = app.sessions.close_network_sessions();
  throttle.clear();
  if (ended > 0) app.logger->info("局域网共享的 {} 个会话已结束", ended);
}

void LanListener::log_refusal(AppState& app, const std::string& peer, const std::string& reason) {
  double now = clock::epoch_seconds();
  {
    std::lock_guard<std::mutex> guard(refusal_log_lock_);
    // Past 4096 entries the whole map is cleared, so a refusal may then be logged again within the
    // minute.
    if (refusals_logged_.size() > 4096) refusals_logged_.clear();
    double& last = refusals_logged_[peer + " " + reason];
    // A stored time of 0 means a new entry; the same peer and reason within 60 seconds are not
    // logged again.
    if (last != 0 && now - last < 60) return;
    last = now;
  }
  // Logged outside the lock, after the time has been recorded.
  app.logger->warn("局域网连接被拒绝：来自 {}，{}", peer, reason);
}

}  // namespace qelvan::api
