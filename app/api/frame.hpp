// The frame around the handlers: what the HTTP server checks and answers before and after a
// handler runs (Host header, unknown paths and methods, request bodies, unexpected failures).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/routes.hpp"

namespace httplib {
class Server;
}

namespace qelvan::api {

inline constexpr const char* MSG_FOREIGN_HOST = "拒绝访问：请通过本机地址访问本系统";
inline constexpr const char* MSG_FOREIGN_NETWORK_HOST =
    "拒绝访问：请使用系统设置中局域网共享给出的地址访问本系统";
inline constexpr const char* MSG_CROSS_SITE = "拒绝访问：不接受其他网站发来的请求";
inline constexpr const char* MSG_DUPLICATE_HOST = "请求无效：Host 请求头重复";
inline constexpr const char* MSG_BODY_TOO_LARGE = "请求内容过大";
//! The plain answer to a request whose body could not be read.
inline constexpr const char* TEXT_BAD_REQUEST = "400 请求无效";

//! The largest body of every route except the upload.
inline constexpr std::size_t MAX_BODY_BYTES = 1024 * 1024;

//! The key of the one string body member kept in place for upload routes.
inline constexpr const char* UPLOAD_CONTENT_KEY = "content";

//! True when `host` (the Host header) names this server: 127.0.0.1 or localhost (any letter
//! case) with exactly `port`.
bool host_allowed(std::string_view host, int port);

//! True unless the request comes from a page of another origin: `Sec-Fetch-Site` says
//! cross-site, or an `Origin` is present (`has_origin`) and is not this server's own
//! (http://127.0.0.1:<port> or http://localhost:<port>).
bool same_origin_request(std::string_view origin, bool has_origin, std::string_view fetch_site,
                         int port);

//! The largest body, in bytes, that a route with bodies of `kind` accepts: for the upload what
//! the largest file allowed needs in Base64 inside its JSON, for every other route
//! MAX_BODY_BYTES.
std::size_t body_cap(BodyKind kind);
//! The largest body `route` accepts: its own `max_body` when set, else the cap of its kind.
std::size_t body_cap(const Route& route);

//! The regular expression httplib matches against the decoded request path for a route path.
std::string path_pattern(std::string_view route_path);
//! True when the decoded request `path` fits `route_path` — the same test as `path_pattern`,
//! without a regular expression.
bool path_matches(std::string_view route_path, std::string_view path);

//! What the frame of the team listener checks besides the loopback frame's rules. The names
//! change while it serves (the machine's addresses can change), so they are read under a lock.
class NetworkRules {
 public:
  //! The Host header values it answers to, lower case: each name and address with
  //! ":<port>" (and bare when the port is 443).
  void set_hosts(std::vector<std::string> hosts);
  //! True when `host`, in lower case, is one of them.
  bool allows(std::string_view host) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> hosts_;
};

//! True when `host` (any letter case) is one of the rules' hosts.
bool network_host_allowed(const NetworkRules& rules, std::string_view host);
//! The network form of same_origin_request: a present Origin must be https:// and one of the
//! rules' hosts; `Sec-Fetch-Site: cross-site` is refused.
bool same_network_origin(const NetworkRules& rules, std::string_view origin, bool has_origin,
                         std::string_view fetch_site);

//! Registers the routes on `server` and installs the frame's checks and answers. With
//! `network`, the server is the team listener: its Host and Origin rules replace the loopback
//! ones, every answer carries the security headers of `security_headers.hpp`, and refusals
//! are logged with the client's address.
void install_frame(httplib::Server& server, AppState& app, const std::vector<Route>& routes,
                   std::shared_ptr<const NetworkRules> network = nullptr);

}  // namespace qelvan::api
