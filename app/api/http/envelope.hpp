// The answers of the API: the JSON envelope of handlers and the frame's own plain answers.
//
// Success: {"ok": true, <payload keys in order>}. Failure: {"ok": false, "error": <message>}
// with its HTTP status. Bodies are compact UTF-8 with non-ASCII characters as they are, written
// by app/formats/json_writer.hpp (numbers in their shortest form).
//
// Successful JSON answers are sent with their length and without compression: they only ever
// travel over the loopback, where httplib's compression (brotli at its slowest setting for a
// browser that offers it) costs milliseconds on every small answer and seconds on a list.
// Large answers are written from their byte sources while they are sent; afterwards the
// process gives the freed memory back to the system.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/formats/json_writer.hpp"

namespace httplib {
struct Response;
}

namespace qelvan::api {

using Json = nlohmann::ordered_json;

//! The success envelope: `ok` true followed by the members of `payload` (an object or null).
Json ok(Json payload = Json());
//! The failure envelope: `ok` false and `error`.
Json err(const std::string& message);

//! One member of a streamed success envelope: its key and its value, as JSON or as the bytes of
//! a JSON value written while the answer is sent (a list of cases, of payments).
using BodyMember = std::pair<std::string, std::variant<Json, std::shared_ptr<const ByteSource>>>;
//! The success envelope `{"ok":true,<members in order>}` as a body for `send_json_body`.
std::shared_ptr<const ByteSource> ok_body(const std::vector<BodyMember>& members);

//! Writes `body` as application/json with `status`.
void send_json(httplib::Response& res, const Json& body, int status = 200);
//! Writes the JSON text of `body`, produced while it is sent, as application/json with `status`.
void send_json_body(httplib::Response& res, std::shared_ptr<const ByteSource> body,
                    int status = 200);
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
