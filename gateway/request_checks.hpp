// What the gateway refuses before a request reaches a route. The gateway spends the provider
// account, so only the local program may use it: a web page open in the user's browser can
// reach a loopback port too, and a "simple" cross-site POST (text/plain, no preflight) would
// otherwise be forwarded with the API key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
}

namespace qelvan::gateway {

inline constexpr const char* MSG_DUPLICATE_HOST = "请求无效：Host 请求头重复";
inline constexpr const char* MSG_FOREIGN_HOST = "只接受本机地址的请求";
inline constexpr const char* MSG_FROM_WEB_PAGE = "拒绝访问：不接受网页发来的请求";
inline constexpr const char* MSG_NOT_JSON = "请求须为 JSON（Content-Type: application/json）";

//! A refused request: the status and the error text of the reply.
struct GatewayRefusal {
  int status;
  std::string message;
};

//! The Host header's name without its port (an IPv6 literal without its brackets).
std::string host_name(std::string_view host);

//! True when `content_type` is application/json, with or without parameters (any letter case).
bool json_content_type(std::string_view content_type);

//! True when a browser marks the request as made by a web page: any `Origin` (the program's
//! own client sends none), or a `Sec-Fetch-Site` other than "none" and "same-origin".
bool from_web_page(bool has_origin, bool has_fetch_site, std::string_view fetch_site);

//! Why `req` is refused before routing, or nothing: a second Host header, a Host that is not
//! a loopback name while the gateway listens on loopback (`loopback_only`), a request made by
//! a web page, a POST whose body is not declared as JSON.
std::optional<GatewayRefusal> refusal_for(const httplib::Request& req, bool loopback_only);

}  // namespace qelvan::gateway
