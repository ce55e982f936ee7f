// The answers of the API: the JSON envelope of handlers and the frame's own plain answers.
//
// Success: {"ok": true, <payload keys in order>}. Failure: {"ok": false, "error": <message>}
// with its HTTP status. Bodies are compact UTF-8 with non-ASCII characters as they are.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace httplib {
struct Response;
}

namespace qelvan::api {

using Json = nlohmann::ordered_json;

//! The success envelope: `ok` true followed by the members of `payload` (an object or null).
Json ok(Json payload = Json());
//! The failure envelope: `ok` false and `error`.
Json err(const std::string& message);

//! Writes `body` as application/json with `status`.
void send_json(httplib::Response& res, const Json& body, int status = 200);
//! Writes a plain-text answer (the frame's own answers: 404, 405, 422, 500).
void send_plain(httplib::Response& res, int status, const std::string& text);

//! An enveloped failure raised inside a handler or guard; the route wrapper sends it.
struct Refusal {
  std::string message;
  int status = 400;
};

//! Raises the failure envelope with `message` and `status`.
[[noreturn]] void refuse(const std::string& message, int status = 400);

//! Raised when a request is unprocessable before its handler can use it (the frame's 422).
struct Unprocessable {
  std::string reason;
};

//! Texts of the frame's own plain answers.
inline constexpr const char* TEXT_NOT_FOUND = "404 未找到";
inline constexpr const char* TEXT_METHOD_NOT_ALLOWED = "405 不支持的请求方法";
inline constexpr const char* TEXT_UNPROCESSABLE = "422 请求格式不正确";
inline constexpr const char* TEXT_SERVER_ERROR = "500 服务器内部错误";

}  // namespace qelvan::api
