#include "app/api/frame.hpp"

#include <httplib.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <optional>
#include <stdexcept>

#include "app/api/attachment_endpoints.hpp"
#include "app/api/http/connection_server.hpp"
#include "app/api/http/request_body.hpp"
#include "app/api/http/security_headers.hpp"
#include "app/platform/config.hpp"
#include "app/formats/text.hpp"

namespace qelvan::api {
namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

const std::pair<std::string, std::string> NOSNIFF_HEADER{"X-Content-Type-Options", "nosniff"};

bool method_matches(const std::string& route_method, const std::string& request_method) {
  return route_method == request_method || (route_method == "GET" && request_method == "HEAD");
}

//! Fills `call.body` (and the kept string) from `text` as the route requires, or raises the 422.
void read_body(Call& call, BodyKind kind, std::string& text) {
  if (kind == BodyKind::none) return;
  if (!is_json_media_type(call.req.get_header_value("Content-Type"))) {
    throw Unprocessable{"body is not JSON"};
  }
  if (kind == BodyKind::object) {
    auto parsed = parse_object_body(text);
    if (!parsed) throw Unprocessable{"body is not a JSON object"};
    call.body = std::move(*parsed);
    return;
  }
  if (kind == BodyKind::object_text) {
    if (!is_object_body(text)) throw Unprocessable{"body is not a JSON object"};
    call.body_text = text;
    return;
  }
  auto parsed = parse_object_body_keeping(text, UPLOAD_CONTENT_KEY);
  if (!parsed) throw Unprocessable{"body is not a JSON object"};
  call.body = std::move(parsed->members);
  if (parsed->raw) {
    std::size_t offset = static_cast<std::size_t>(parsed->raw->data() - text.data());
    call.raw_body_string = std::span<char>(text.data() + offset, parsed->raw->size());
  }
}

void send_too_large(Response& res, const Route& route) {
  // An attachment upload over the cap carries a file over the limit: the upload's own message
  // says so. A route with a cap of its own (the full archive) has the general message.
  bool attachment = route.body == BodyKind::upload && route.max_body == 0;
  std::string message = attachment ? upload_too_large_message() : MSG_BODY_TOO_LARGE;
  send_json(res, err(message), 413);
  res.set_header("Connection", "close");
  close_connection_after_reply();
}

//! Reads the body through `reader` (routes that may carry one); false when the request has
//! been answered instead.
bool read_body_text(const Route& route, const Request& req, Response& res,
                    const httplib::ContentReader& reader, std::string& text) {
  switch (read_request_body(req, reader, body_cap(route), text)) {
    case BodyRead::read:
      return true;
    case BodyRead::too_large:
      send_too_large(res, route);
      return false;
    case BodyRead::failed:
      send_plain(res, 400, TEXT_BAD_REQUEST);
      res.set_header("Connection", "close");
      close_connection_after_reply();
      return false;
    case BodyRead::not_read:
      // What follows on the connection is the unread body, never a request.
      res.set_header("Connection", "close");
      close_connection_after_reply();
      if (route.body != BodyKind::none) {
        send_plain(res, 422, TEXT_UNPROCESSABLE);
        return false;
      }
      return true;
  }
  return false;
}

void run_endpoint(AppState& app, const Route& route, const Request& req, Response& res,
                  const httplib::ContentReader* reader, bool network) {
  std::string text;
  if (reader != nullptr && !read_body_text(route, req, res, *reader, text)) return;
  Call call{app, req, res, Json(), std::nullopt, nullptr};
  call.network = network;
  // Held until the answer is made: a restore of the database waits for it and holds it back.
  RequestGate::Pass pass(app.gate);
  try {
    read_body(call, route.body, text);
    route.handler(call);
  } catch (const Refusal& refusal) {
    send_json(res, err(refusal.message), refusal.status);
  } catch (const Unprocessable&) {
    send_plain(res, 422, TEXT_UNPROCESSABLE);
  }
}

//! Registers `route`. Methods that may carry a body read it through a content reader, so the
//! frame reads it once, under its cap, instead of httplib buffering all of it first.
void add_route(httplib::Server& server, AppState& app, const Route& route, bool network) {
  std::string method = route.method;
  std::string pattern = path_pattern(route.path);
  if (method == "GET") {
    server.Get(pattern, [&app, route, network](const Request& req, Response& res) {
      run_endpoint(app, route, req, res, nullptr, network);
    });
    return;
  }
  httplib::Server::HandlerWithContentReader handler =
      [&app, route, network](const Request& req, Response& res,
                             const httplib::ContentReader& reader) {
        run_endpoint(app, route, req, res, &reader, network);
      };
  if (method == "POST") {
    server.Post(pattern, std::move(handler));
  } else if (method == "PUT") {
    server.Put(pattern, std::move(handler));
  } else if (method == "DELETE") {
    server.Delete(pattern, std::move(handler));
  } else {
    throw std::logic_error("unsupported route method " + method);
  }
}

//! The declared Content-Length; nothing when absent or unreadable (left to the body reader).
std::optional<std::uint64_t> declared_length(const Request& req) {
  std::string text = req.get_header_value("Content-Length");
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

//! Refusals decided from the headers alone, before routing: a second Host header, a foreign
//! Host, and requests that a page of another site made. True when `res` holds the answer.
bool refused_by_headers(AppState& app, const Request& req, Response& res,
                        const NetworkRules* network) {
  if (req.get_header_value_count("Host") > 1) {
    send_json(res, err(MSG_DUPLICATE_HOST), 400);
    return true;
  }
  if (network != nullptr) {
    if (!network_host_allowed(*network, req.get_header_value("Host"))) {
      send_json(res, err(MSG_FOREIGN_NETWORK_HOST), 403);
      return true;
    }
    if (!same_network_origin(*network, req.get_header_value("Origin"), req.has_header("Origin"),
                             req.get_header_value("Sec-Fetch-Site"))) {
      send_json(res, err(MSG_CROSS_SITE), 403);
      return true;
    }
    return false;
  }
  int port = app.port.load();
  if (!host_allowed(req.get_header_value("Host"), port)) {
    send_json(res, err(MSG_FOREIGN_HOST), 403);
    return true;
  }
  if (!same_origin_request(req.get_header_value("Origin"), req.has_header("Origin"),
                           req.get_header_value("Sec-Fetch-Site"), port)) {
    send_json(res, err(MSG_CROSS_SITE), 403);
    return true;
  }
  return false;
}

std::string describe(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown failure";
}

const char* default_text(int status) {
  switch (status) {
    case 404:
      return TEXT_NOT_FOUND;
    case 405:
      return TEXT_METHOD_NOT_ALLOWED;
    case 422:
      return TEXT_UNPROCESSABLE;
    case 500:
      return TEXT_SERVER_ERROR;
    default:
      return nullptr;
  }
}

//! The frame's answers decided from the request line and headers alone; false when the
//! request goes on to its route.
bool answered_before_routing(AppState& app, const std::vector<Route>& routes, const Request& req,
                             Response& res, const NetworkRules* network) {
  if (refused_by_headers(app, req, res, network)) return true;
  std::string allowed;
  for (const Route& route : routes) {
    if (!path_matches(route.path, req.path)) continue;
    if (method_matches(route.method, req.method)) {
      // Refused on its declared size before a byte of the body is read.
      auto length = declared_length(req);
      if (length && *length > body_cap(route)) {
        send_too_large(res, route);
        return true;
      }
      return false;
    }
    if (!allowed.empty()) allowed += ", ";
    allowed += route.method;
  }
  if (allowed.empty()) {
    send_plain(res, 404, TEXT_NOT_FOUND);
  } else {
    res.set_header("Allow", allowed);
    send_plain(res, 405, TEXT_METHOD_NOT_ALLOWED);
  }
  return true;
}

//! The frame's answer before routing, with the connection closed after it when the request
//! carries a body; false when the request goes on to its route.
bool answer_before_routing(AppState& app, const std::vector<Route>& routes, const Request& req,
                           Response& res, const NetworkRules* network) {
  if (!answered_before_routing(app, routes, req, res, network)) return false;
  // A body left unread would be taken for the next request on this connection.
  if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
    if (!res.has_header("Connection")) res.set_header("Connection", "close");
    close_connection_after_reply();
  }
  return true;
}

//! Text from the request for a log line: control characters (a forged line break) become '?',
//! and it is cut at 200 bytes.
std::string loggable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 200)) {
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  }
  return out;
}

//! Logs a refused request of the team listener with the client's address. Sign-ins log their
//! own lines (with the account name) in the sign-in handler.
void log_network_refusal(AppState& app, const Request& req, const Response& res) {
  if (res.status < 400 || res.status >= 500) return;
  if (req.path == "/api/login" && (res.status == 401 || res.status == 429)) return;
  app.logger->warn("局域网请求被拒绝：来自 {}，{} {}，状态 {}", req.remote_addr,
                   loggable(req.method), loggable(req.path), res.status);
}

}  // namespace

void NetworkRules::set_hosts(std::vector<std::string> hosts) {
  std::lock_guard<std::mutex> guard(lock_);
  hosts_ = std::move(hosts);
}

bool NetworkRules::allows(std::string_view host) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const std::string& allowed : hosts_) {
    if (host == allowed) return true;
  }
  return false;
}

bool network_host_allowed(const NetworkRules& rules, std::string_view host) {
  return rules.allows(lower_ascii(host));
}

bool same_network_origin(const NetworkRules& rules, std::string_view origin, bool has_origin,
                         std::string_view fetch_site) {
  if (lower_ascii(fetch_site) == "cross-site") return false;
  if (!has_origin) return true;
  constexpr std::string_view scheme = "https://";
  std::string value = lower_ascii(origin);
  return value.starts_with(scheme) &&
         network_host_allowed(rules, std::string_view(value).substr(scheme.size()));
}

bool host_allowed(std::string_view host, int port) {
  if (port <= 0) return false;
  std::string suffix = ":" + std::to_string(port);
  std::string name = lower_ascii(host);
  return name == "127.0.0.1" + suffix || name == "localhost" + suffix;
}

bool same_origin_request(std::string_view origin, bool has_origin, std::string_view fetch_site,
                         int port) {
  if (lower_ascii(fetch_site) == "cross-site") return false;
  if (!has_origin) return true;
  constexpr std::string_view scheme = "http://";
  std::string value = lower_ascii(origin);
  return value.starts_with(scheme) &&
         host_allowed(std::string_view(value).substr(scheme.size()), port);
}

std::size_t body_cap(BodyKind kind) {
  if (kind != BodyKind::upload) return MAX_BODY_BYTES;
  // The file's Base64 text, room for a line break escaped as "\r\n" every 76 characters,
  // and the request's other members.
  std::uint64_t base64 = (static_cast<std::uint64_t>(MAX_UPLOAD_BYTES) + 2) / 3 * 4;
  return static_cast<std::size_t>(base64 + base64 / 76 * 4 + MAX_BODY_BYTES);
}

std::size_t body_cap(const Route& route) {
  return route.max_body != 0 ? route.max_body : body_cap(route.body);
}

bool path_matches(std::string_view route_path, std::string_view path) {
  while (!route_path.empty()) {
    if (route_path.front() != '{') {
      if (path.empty() || path.front() != route_path.front()) return false;
      route_path.remove_prefix(1);
      path.remove_prefix(1);
      continue;
    }
    std::size_t close = route_path.find('}');
    if (route_path.substr(0, close).ends_with(":path")) return !path.empty();
    std::size_t segment = path.find('/');
    if (segment == 0 || path.empty()) return false;
    path.remove_prefix(segment == std::string_view::npos ? path.size() : segment);
    route_path.remove_prefix(close + 1);
  }
  return path.empty();
}

std::string path_pattern(std::string_view route_path) {
  std::string pattern;
  std::size_t pos = 0;
  while (pos < route_path.size()) {
    char c = route_path[pos];
    if (c == '{') {
      std::size_t close = route_path.find('}', pos);
      std::string_view name = route_path.substr(pos + 1, close - pos - 1);
      pattern += name.ends_with(":path") ? "(.+)" : "([^/]+)";
      pos = close + 1;
      continue;
    }
    if (std::string_view(".^$|()[]*+?\\").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
    ++pos;
  }
  return pattern;
}

void install_frame(httplib::Server& server, AppState& app, const std::vector<Route>& routes,
                   std::shared_ptr<const NetworkRules> network) {
  for (const Route& route : routes) add_route(server, app, route, network != nullptr);
  // Every answer is read as the type it declares, never sniffed: an uploaded file that looks
  // like a page stays a download.
  httplib::Headers default_headers{NOSNIFF_HEADER};
  if (network) {
    default_headers = network_security_headers();
    server.set_logger([&app](const Request& req, const Response& res) {
      log_network_refusal(app, req, res);
    });
  }
  server.set_default_headers(default_headers);

  // Decided before httplib routes anything: a page elsewhere that reaches this port through a
  // rebound DNS name is refused, and every path outside the table is answered here so that
  // httplib's own fallbacks (400 for some unknown methods) never show.
  server.set_pre_routing_handler([&app, routes, network](const Request& req, Response& res) {
    return answer_before_routing(app, routes, req, res, network.get())
               ? HandlerResponse::Handled
               : HandlerResponse::Unhandled;
  });

  // A client that asks before sending its body ("Expect: 100-continue") gets the frame's
  // refusal (a body over the cap, a foreign Host, an unknown path) at once instead of an
  // invitation to send a body that would only be thrown away; httplib sends whatever status
  // other than 100 this returns as the answer, without routing.
  server.set_expect_100_continue_handler([&app, routes, network](const Request& req,
                                                                 Response& res) {
    return answer_before_routing(app, routes, req, res, network.get()) ? res.status : 100;
  });

  server.set_exception_handler([&app, default_headers](const Request& req, Response& res,
                                                       std::exception_ptr e) {
    app.logger->error("请求处理失败：{} {}：{}", req.method, req.path, describe(e));
    res.headers = default_headers;
    send_plain(res, 500, TEXT_SERVER_ERROR);
  });

  server.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    if (!res.body.empty()) return HandlerResponse::Unhandled;
    if (res.status == 413) {
      send_json(res, err(MSG_BODY_TOO_LARGE), 413);
      return HandlerResponse::Handled;
    }
    const char* text = default_text(res.status);
    send_plain(res, res.status, text ? text : std::to_string(res.status));
    return HandlerResponse::Handled;
  }));
}

}  // namespace qelvan::api
