// The frame around the handlers: what the HTTP server checks and answers before and after a
// handler runs (Host header, unknown paths and methods, request bodies, unexpected failures).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/api/routes.hpp"

namespace httplib {
class Server;
}

namespace qelvan::api {

inline constexpr const char* MSG_FOREIGN_HOST = "拒绝访问：请通过本机地址访问本系统";

//! The key of the one string body member kept in place for upload routes.
inline constexpr const char* UPLOAD_CONTENT_KEY = "content";

//! True when `host` (the Host header) names this server: 127.0.0.1 or localhost (any letter
//! case) with exactly `port`.
bool host_allowed(std::string_view host, int port);

//! The regular expression httplib matches against the decoded request path for a route path.
std::string path_pattern(std::string_view route_path);
//! True when the decoded request `path` fits `route_path` — the same test as `path_pattern`,
//! without a regular expression.
bool path_matches(std::string_view route_path, std::string_view path);

//! Registers the routes on `server` and installs the frame's checks and answers.
void install_frame(httplib::Server& server, AppState& app, const std::vector<Route>& routes);

}  // namespace qelvan::api
