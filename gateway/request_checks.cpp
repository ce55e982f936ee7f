#include "gateway/request_checks.hpp"

#include <httplib.h>

#include "app/formats/text.hpp"
#include "gateway/gateway_config.hpp"

namespace qelvan::gateway {

std::string host_name(std::string_view host) {
  if (host.starts_with('[')) {
    auto close = host.find(']');
    return std::string(close == std::string_view::npos ? host : host.substr(1, close - 1));
  }
  return std::string(host.substr(0, host.find(':')));
}

bool json_content_type(std::string_view content_type) {
  std::string_view media = content_type.substr(0, content_type.find(';'));
  return trim(lower_ascii(media)) == "application/json";
}

bool from_web_page(bool has_origin, bool has_fetch_site, std::string_view fetch_site) {
  if (has_origin) return true;
  if (!has_fetch_site) return false;
  std::string site = lower_ascii(fetch_site);
  return site != "none" && site != "same-origin";
}

std::optional<GatewayRefusal> refusal_for(const httplib::Request& req, bool loopback_only) {
  if (req.get_header_value_count("Host") > 1) return GatewayRefusal{400, MSG_DUPLICATE_HOST};
  // On a loopback address only local names are answered, so a web page that rebinds its own
  // host name to 127.0.0.1 cannot spend the provider account.
  if (loopback_only && !is_loopback_host(lower_ascii(host_name(req.get_header_value("Host"))))) {
    return GatewayRefusal{403, MSG_FOREIGN_HOST};
  }
  if (from_web_page(req.has_header("Origin"), req.has_header("Sec-Fetch-Site"),
                    req.get_header_value("Sec-Fetch-Site"))) {
    return GatewayRefusal{403, MSG_FROM_WEB_PAGE};
  }
  // A page can send text/plain without asking first; application/json needs a preflight,
  // which the gateway never grants.
  if (req.method == "POST" && !json_content_type(req.get_header_value("Content-Type"))) {
    return GatewayRefusal{415, MSG_NOT_JSON};
  }
  return std::nullopt;
}

}  // namespace qelvan::gateway
