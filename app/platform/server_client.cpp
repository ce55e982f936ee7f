/*
 * Talks to the remote model service over HTTP or HTTPS. A service address is split into scheme,
 * host, port and path, and each request opens a fresh client whose connect, read and write limits
 * are all set to one time-out. `_request` sends the JSON body and turns every outcome into either
 * parsed JSON or a ServerError. `ping` and `ai_chat` build their URLs as `service_base` plus a
 * fixed path and only read the reply object; `ping` turns every exception into false. Reply bodies
 * pass through `repair_utf8` before parsing, so invalid bytes are replaced rather than making the
 * parser reject the whole reply.
 */
#include "app/platform/server_client.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "app/formats/utf8.hpp"

namespace qelvan::ai {
namespace {

constexpr const char* JSON_TYPE = "application/json";
constexpr const char* MSG_BAD_REPLY = "服务器返回了非法响应";
constexpr const char* MSG_NO_CONTENT = "模型未返回内容";

// Lowers byte by byte; the cast to unsigned char keeps bytes above 0x7F out of std::tolower's
// undefined range.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Every connection-level failure, an unusable address included, is reported in this one form with
// the reason in parentheses.
ServerError unreachable(const std::string& reason) {
  return ServerError("无法连接服务器（" + reason + "）");
}

//! A JSON member as text: text itself, any other value its compact JSON form.
std::string member_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A loose truth test: null, false, zero, empty text, empty array and empty object are false, and
// anything else is true. So {"ok": 1} and {"ok": "yes"} pass, while {"ok": 0} and {"ok": ""} do
// not.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  // Floats are tested before integers because get<int64_t> would truncate 0.5 to 0 and call it
  // false.
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_number()) return value.get<std::int64_t>() != 0;
  // basic_json::empty() is false for every string, so text is measured itself.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

//! The message of an error reply: its `error`, else its `detail`, else a description of the
//! status; "HTTP {code}" when the body is not a JSON object.
std::string error_message(const httplib::Response& res) {
  // With exceptions off, bad JSON yields a discarded value, which is not an object. A non-JSON
  // body, such as an HTML error page, therefore falls back to the bare status.
  Json body = Json::parse(repair_utf8(res.body), nullptr, false);
  if (!body.is_object()) return "HTTP " + std::to_string(res.status);
  for (const char* key : {"error", "detail"}) {
    auto found = body.find(key);
    // An empty or false member is skipped, so {"error": "", "detail": "x"} reports "x"; a
    // non-string member such as an object is reported as its compact JSON.
    if (found != body.end() && truthy(*found)) return member_text(*found);
  }
  // For example, status 502 with reason "Bad Gateway" gives "HTTP Error 502: Bad Gateway".
  std::string description = "HTTP Error " + std::to_string(res.status);
  if (!res.reason.empty()) description += ": " + res.reason;
  return description;
}

}  // namespace

std::string failure_reason(httplib::Error error) {
  using httplib::Error;
  switch (error) {
    case Error::Connection: return "无法建立连接";
    case Error::ConnectionTimeout: return "连接超时";
    case Error::Read: return "读取响应失败或超时";
    case Error::Write: return "发送请求失败";
    case Error::SSLConnection: return "TLS 握手失败";
    case Error::SSLServerVerification: return "服务器证书校验失败";
    case Error::SSLLoadingCerts: return "无法加载系统根证书";
    case Error::Canceled: return "请求被取消";
    // Error kinds not listed above fall back to the library's own name for them, after a generic
    // prefix.
    default: return "网络错误：" + httplib::to_string(error);
  }
}

std::unique_ptr<httplib::ClientImpl> open_client(const ServiceUrl& url, int timeout) {
  std::unique_ptr<httplib::ClientImpl> client;
  if (url.tls) {
    auto tls = std::make_unique<httplib::SSLClient>(url.host, url.port);
    // The system's CA store (OpenSSL's default paths) and the host name are both checked.
    tls->enable_server_certificate_verification(true);
    client = std::move(tls);
  } else {
    client = std::make_unique<httplib::ClientImpl>(url.host, url.port);
  }
  // Each limit applies to its own phase, so the request as a whole is not bounded by a single
  // `timeout`.
  client->set_connection_timeout(timeout, 0);
  client->set_read_timeout(timeout, 0);
  client->set_write_timeout(timeout, 0);
  // The client is discarded after one request, so there is no connection worth keeping open.
  client->set_keep_alive(false);
  // No Accept-Encoding of the library's own: the two JSON headers are all this client asks for.
  client->set_decompress(false);
  return client;
}

std::optional<ServiceUrl> split_service_url(std::string_view url) {
  ServiceUrl out;
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string scheme = lower(url.substr(0, scheme_end));
  if (scheme == "https") {
    out.tls = true;
  } else if (scheme != "http") {
    return std::nullopt;
  }
  std::string_view rest = url.substr(scheme_end + 3);
  std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // A fragment belongs to the address's reader, never to the request sent.
  std::string_view after_authority =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  out.path = std::string(after_authority.substr(0, after_authority.find('#')));
  if (!out.path.empty() && out.path.front() != '/') out.path.insert(0, "/");
  // user:password@ is not taken: credentials have no place in the stored address.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port_text;
  // Brackets are required for an IPv6 literal, since its colons would otherwise be read as the
  // port separator.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else {
    // Without brackets the first colon splits host from port, so "a:b:c" yields port text "b:c",
    // which the port check below rejects.
    auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return std::nullopt;
    }
  }
  if (out.host.empty()) return std::nullopt;
  // Spaces and control characters anywhere in the host refuse the whole address.
  for (char c : out.host) {
    if (static_cast<unsigned char>(c) <= ' ') return std::nullopt;
  }
  out.port = out.tls ? 443 : 80;
  if (!port_text.empty()) {
    int port = 0;
    // The number must consume all of the text and lie in 1–65535: "80x", "0", "-1" and an
    // overflowing value are all refused.
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
        port > 65535) {
      return std::nullopt;
    }
    out.port = port;
  }
  return out;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    std::size_t replaced = 0;
    // When utf8_length reports a length, that many bytes are copied as they are; when it reports
    // zero, one replacement character is written and `replaced` bytes are skipped.
    if (std::size_t length = utf8_length(p, end, replaced)) {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    } else {
      out += UTF8_REPLACEMENT;
      p += replaced;
    }
  }
  return out;
}

Json _request(const std::string& url, const std::string& method, const std::optional<Json>& payload,
              int timeout) {
  auto parts = split_service_url(url);
  if (!parts) throw unreachable("服务地址不是 http 或 https 地址");
  auto client = open_client(*parts, timeout);

  httplib::Request req;
  req.method = method;
  // An address with no path still needs a request target, so "/" is sent.
  req.path = parts->path.empty() ? "/" : parts->path;
  req.headers = {{"Content-Type", JSON_TYPE}, {"Accept", JSON_TYPE}};
  // With the replace handler, invalid UTF-8 inside strings is substituted instead of making dump
  // throw.
  if (payload) req.body = payload->dump(-1, ' ', false, Json::error_handler_t::replace);

  httplib::Response res;
  httplib::Error error = httplib::Error::Success;
  // send returns false only for transport failures, and `error` then says which one.
  if (!client->send(req, res, error)) throw unreachable(failure_reason(error));

  // Any status outside 2xx is an error, a 3xx redirect included.
  if (res.status < 200 || res.status > 299) throw ServerError(error_message(res));
  // An empty success body, as with 204, counts as an empty object, so callers see a missing member
  // rather than a parse error.
  if (res.body.empty()) return Json::object();
  Json reply = Json::parse(repair_utf8(res.body), nullptr, false);
  if (reply.is_discarded()) throw ServerError(MSG_BAD_REPLY);
  return reply;
}

std::string service_base(std::string_view server_url) {
  std::string_view base = server_url.substr(0, server_url.find('#'));
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

bool ping(const std::string& server_url) {
  try {
    Json reply = _request(service_base(server_url) + PING_PATH, "GET", std::nullopt, PING_TIMEOUT);
    // A reply without `ok`, or with a false one, counts as down just like a failed connection.
    return reply.is_object() && reply.contains("ok") && truthy(reply["ok"]);
  } catch (const std::exception&) {
    return false;
  }
}

std::string ai_chat(const std::string& server_url, const Json& messages, const std::string& model) {
  Json payload = {{"messages", messages}};
  // An empty model leaves the key out of the payload entirely rather than sending "".
  if (!model.empty()) payload["model"] = model;
  Json reply = _request(service_base(server_url) + CHAT_PATH, "POST", payload, CHAT_TIMEOUT);
  // A reply that is JSON but not an object carries no content either.
  if (!reply.is_object() || !reply.contains("content") || !truthy(reply["content"])) {
    throw ServerError(MSG_NO_CONTENT);
  }
  // Non-string content, such as an array of parts, is returned as its compact JSON.
  return member_text(reply["content"]);
}

}  // namespace qelvan::ai
