/*
 * Implements the per-request accessors of Call and the helpers every endpoint shares: reading path
 * and query parameters, sending the envelope, turning the request's session token into a user
 * through app.sessions, the guards that raise refusals, and JSON truth and text helpers. The
 * guards store the user in call.user, so later guards in the same call skip the session lookup.
 */
#include "app/api/call.hpp"

#include <httplib.h>

#include <charconv>

#include "app/formats/text.hpp"

namespace qelvan::api {

std::string Call::param(std::size_t index) const {
  // matches[0] is the whole matched path and the captures start at 1, so index 0 is the route's
  // first placeholder.
  return req.matches[index + 1].str();
}

std::string Call::query(const std::string& name, const std::string& fallback) const {
  return req.has_param(name) ? req.get_param_value(name) : fallback;
}

long long Call::query_int(const std::string& name, long long fallback) const {
  if (!req.has_param(name)) return fallback;
  auto value = parse_integer(req.get_param_value(name));
  // The route wrapper answers Unprocessable with the plain 422, not the JSON envelope.
  if (!value) throw Unprocessable{"query parameter " + name + " is not an integer"};
  return *value;
}

void Call::reply(Json payload) const {
  send_json(res, ok(std::move(payload)));
}

void Call::reply_bytes(std::shared_ptr<const ByteSource> answer) const {
  send_json_body(res, std::move(answer));
}

std::string bearer_token(const httplib::Request& req) {
  std::string value = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  // The scheme check is case-sensitive: "bearer abc" gives "" and the X-Session header is tried
  // instead.
  if (!value.starts_with(scheme)) return "";
  return trim(std::string_view(value).substr(scheme.size()));
}

std::string session_token(const httplib::Request& req) {
  std::string token = bearer_token(req);
  // An Authorization value of only "Bearer " and blanks trims to "", so it also falls back to
  // X-Session.
  if (token.empty()) token = trim(req.get_header_value("X-Session"));
  return token;
}

std::shared_ptr<const Json> current_user(AppState& app, const httplib::Request& req) {
  std::string token = session_token(req);
  if (token.empty()) return nullptr;
  auto session = app.sessions.get_session(token);
  return session ? session->user : nullptr;
}

const Json& need_user(Call& call) {
  // Filled once per call; need_admin calling need_user again reuses it.
  if (!call.user) call.user = current_user(call.app, call.req);
  // refuse throws, so the dereference below only runs with a user.
  if (!call.user) refuse(MSG_NOT_SIGNED_IN, 401);
  return *call.user;
}

const Json& need_admin(Call& call) {
  const Json& user = need_user(call);
  if (!is_admin(user)) refuse(MSG_NEED_ADMIN, 403);
  return user;
}

std::string username_of(const Json& user) {
  return user["username"].get<std::string>();
}

bool is_super_admin(const Json& user) {
  return user.value("role", "") == "super_admin";
}

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    case Json::value_t::binary:
      return !value.get_binary().empty();
  }
  // Reached only for a value type not listed above, which counts as true.
  return true;
}

std::string text_input(const Json& body, const std::string& key) {
  if (!body.is_object()) return "";
  auto found = body.find(key);
  // A false value gives "", not its JSON text: {"n": 0} gives "", while {"n": 12} gives "12".
  if (found == body.end() || !truthy(*found)) return "";
  if (found->is_string()) return found->get<std::string>();
  return json_text(*found);
}

std::optional<long long> parse_integer(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  // std::from_chars rejects a leading '+', so it is stripped here; "+-5" would then parse as -5
  // and is refused instead. Example: " +42\n" gives 42.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text ("12abc"), empty text and values past long long's range all give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace qelvan::api
