// One request as a handler sees it, and the helpers every endpoint group shares: the current
// user and the two guards, path and query parameters, and reading body values.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/api/http/envelope.hpp"
#include "app/api/state.hpp"
#include "app/errors.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qelvan::api {

inline constexpr const char* MSG_NOT_SIGNED_IN = "未登录或会话已过期";
inline constexpr const char* MSG_NEED_ADMIN = "需要管理员权限";

struct Call {
  AppState& app;
  const httplib::Request& req;
  httplib::Response& res;
  //! The JSON object body of a route that takes one; null otherwise.
  Json body;
  //! The still-escaped text of the one body string that a route keeps in place (the upload),
  //! inside the request's body buffer; the handler may decode it there.
  std::optional<std::span<char>> raw_body_string;
  //! The signed-in user once a guard has admitted the request.
  std::shared_ptr<const Json> user;
  //! The whole body text of a route whose body is checked but not built (BodyKind::object_text),
  //! inside the request's body buffer.
  std::string_view body_text;
  //! True for a request that came through the team listener (HTTPS on the office network).
  bool network = false;

  //! Path parameter `index` (0-based, in the order of the route's placeholders).
  std::string param(std::size_t index) const;
  //! Query parameter `name`, or `fallback` when absent.
  std::string query(const std::string& name, const std::string& fallback = "") const;
  //! Query parameter `name` read as an integer, `fallback` when absent; 422 when it is not one.
  long long query_int(const std::string& name, long long fallback) const;

  //! Sends the success envelope with `payload`.
  void reply(Json payload = Json()) const;
  //! Sends `answer`, a whole JSON answer written while it is sent — for answers too large to
  //! build as JSON first, e.g. `call.reply_bytes(ok_body({{"cases", store.case_listing(q)}}))`.
  void reply_bytes(std::shared_ptr<const ByteSource> answer) const;
};

//! The token of the Authorization header: the rest after exactly "Bearer ", trimmed; else "".
std::string bearer_token(const httplib::Request& req);
//! The session token the request names: the Bearer token, else the X-Session header, trimmed.
std::string session_token(const httplib::Request& req);
//! The signed-in user of the request (Bearer token, else X-Session), or null.
std::shared_ptr<const Json> current_user(AppState& app, const httplib::Request& req);

//! The current user, or the refusal 401.
const Json& need_user(Call& call);
//! The current user when an administrator; 401 without a user, 403 for other roles.
const Json& need_admin(Call& call);

//! The user name of a signed-in user record.
std::string username_of(const Json& user);
//! Whether the user is the platform administrator (no institution of its own, sees them all).
bool is_super_admin(const Json& user);

//! JSON truth: false, null, 0, "", [] and {} are false; everything else is true.
bool truthy(const Json& value);
//! A text input of the body: a false value or an absent key gives "", text is itself, any other
//! true value its compact JSON form.
std::string text_input(const Json& body, const std::string& key);

//! Runs a store operation; its validation error becomes the refusal with `status` and the
//! store's message.
template <class Operation>
auto with_status(int status, Operation&& operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const ValidationError& e) {
    refuse(e.what(), status);
  }
}

//! Reads `text` as a whole decimal integer (surrounding blanks and a sign allowed).
std::optional<long long> parse_integer(std::string_view text);

}  // namespace qelvan::api
