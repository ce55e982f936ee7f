// Request bodies: which ones count as JSON, and reading a JSON object out of them.
//
// A failure here is the frame's 422 answer; it is decided before any handler or guard runs.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
class ContentReader;
struct Request;
}  // namespace httplib

namespace qelvan::api {

using Json = nlohmann::ordered_json;

//! What became of a request body read with `read_request_body`.
enum class BodyRead {
  read,       //!< the whole body (possibly empty) is in the buffer
  too_large,  //!< it exceeds the cap; reading stopped there
  failed,     //!< the connection ended or timed out, or the chunked framing was broken
  not_read,   //!< a multipart body, which no route takes; left unread
};

//! Reads the body of `req` once into `out`, reserved from Content-Length so it never grows by
//! copying; at most `cap` bytes, chunked bodies included. A request with neither
//! Content-Length nor chunked Transfer-Encoding has no body.
BodyRead read_request_body(const httplib::Request& req, const httplib::ContentReader& reader,
                           std::size_t cap, std::string& out);

//! Bodies nested deeper than this are refused like malformed ones: deeper trees serve no
//! request and would make the recursive JSON routines (copy, dump) run out of stack.
inline constexpr int MAX_BODY_DEPTH = 512;

//! True when a body with this Content-Type value (empty: no header) is read as JSON:
//! application/json or application/<anything>+json, parameters such as charset ignored.
bool is_json_media_type(std::string_view content_type);

//! The body as a JSON object, or nothing when it is empty, malformed, too deep or not an object.
std::optional<Json> parse_object_body(std::string_view text);

//! True exactly when `parse_object_body` would give an object, checked as the text is read
//! without building it: for bodies far larger than what their handler keeps of them.
bool is_object_body(std::string_view text);

//! A JSON object body whose string member `key` stays in the request text, still escaped.
struct ObjectBodyWithRaw {
  //! Every member except `key` when `key` holds a string.
  Json members;
  //! The text between the quotes of the string under `key`, when `key` holds a string.
  std::optional<std::string_view> raw;
};

//! Like `parse_object_body`, but the string under `key` is checked in place and not copied.
//! The view points into `text`, which must outlive the result. The last duplicate key wins.
std::optional<ObjectBodyWithRaw> parse_object_body_keeping(std::string_view text,
                                                           std::string_view key);

}  // namespace qelvan::api
