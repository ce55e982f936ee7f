#include "app/api/frame.hpp"

#include <httplib.h>
#include <spdlog/spdlog.h>

#include <stdexcept>

#include "app/api/request_body.hpp"

namespace qelvan::api {
namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

bool method_matches(const std::string& route_method, const std::string& request_method) {
  return route_method == request_method || (route_method == "GET" && request_method == "HEAD");
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

//! Fills `call.body` (and the kept string) as the route requires, or raises the 422.
void read_body(Call& call, BodyKind kind) {
  if (kind == BodyKind::none) return;
  if (!is_json_media_type(call.req.get_header_value("Content-Type"))) {
    throw Unprocessable{"body is not JSON"};
  }
  if (kind == BodyKind::object) {
    auto parsed = parse_object_body(call.req.body);
    if (!parsed) throw Unprocessable{"body is not a JSON object"};
    call.body = std::move(*parsed);
    return;
  }
  auto parsed = parse_object_body_keeping(call.req.body, UPLOAD_CONTENT_KEY);
  if (!parsed) throw Unprocessable{"body is not a JSON object"};
  call.body = std::move(parsed->members);
  call.raw_body_string = parsed->raw;
}

void run_endpoint(AppState& app, const Route& route, const Request& req, Response& res) {
  Call call{app, req, res, Json(), std::nullopt, nullptr};
  try {
    read_body(call, route.body);
    route.handler(call);
  } catch (const Refusal& refusal) {
    send_json(res, err(refusal.message), refusal.status);
  } catch (const Unprocessable&) {
    send_plain(res, 422, TEXT_UNPROCESSABLE);
  }
}

void add_route(httplib::Server& server, const std::string& method, const std::string& pattern,
               httplib::Server::Handler handler) {
  if (method == "GET") {
    server.Get(pattern, std::move(handler));
  } else if (method == "POST") {
    server.Post(pattern, std::move(handler));
  } else if (method == "PUT") {
    server.Put(pattern, std::move(handler));
  } else if (method == "DELETE") {
    server.Delete(pattern, std::move(handler));
  } else {
    throw std::logic_error("unsupported route method " + method);
  }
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

}  // namespace

bool host_allowed(std::string_view host, int port) {
  if (port <= 0) return false;
  std::string suffix = ":" + std::to_string(port);
  std::string name = lower_ascii(host);
  return name == "127.0.0.1" + suffix || name == "localhost" + suffix;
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

void install_frame(httplib::Server& server, AppState& app, const std::vector<Route>& routes) {
  for (const Route& route : routes) {
    add_route(
        server, route.method, path_pattern(route.path),
        [&app, route](const Request& req, Response& res) { run_endpoint(app, route, req, res); });
  }

  // Decided before httplib routes anything: a page elsewhere that reaches this port through a
  // rebound DNS name is refused, and every path outside the table is answered here so that
  // httplib's own fallbacks (400 for some unknown methods) never show.
  server.set_pre_routing_handler([&app, routes](const Request& req, Response& res) {
    if (!host_allowed(req.get_header_value("Host"), app.port.load())) {
      send_json(res, err(MSG_FOREIGN_HOST), 403);
      return HandlerResponse::Handled;
    }
    std::string allowed;
    for (const Route& route : routes) {
      if (!path_matches(route.path, req.path)) continue;
      if (method_matches(route.method, req.method)) return HandlerResponse::Unhandled;
      if (!allowed.empty()) allowed += ", ";
      allowed += route.method;
    }
    if (allowed.empty()) {
      send_plain(res, 404, TEXT_NOT_FOUND);
    } else {
      res.set_header("Allow", allowed);
      send_plain(res, 405, TEXT_METHOD_NOT_ALLOWED);
    }
    return HandlerResponse::Handled;
  });

  server.set_exception_handler([&app](const Request& req, Response& res, std::exception_ptr e) {
    app.logger->error("请求处理失败：{} {}：{}", req.method, req.path, describe(e));
    res.headers.clear();
    send_plain(res, 500, TEXT_SERVER_ERROR);
  });

  server.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    if (!res.body.empty()) return HandlerResponse::Unhandled;
    const char* text = default_text(res.status);
    send_plain(res, res.status, text ? text : std::to_string(res.status));
    return HandlerResponse::Handled;
  }));
}

}  // namespace qelvan::api
