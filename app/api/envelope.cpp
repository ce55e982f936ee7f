#include "app/api/envelope.hpp"

#include <httplib.h>

namespace qelvan::api {

Json ok(Json payload) {
  Json body = {{"ok", true}};
  if (payload.is_object()) {
    for (auto& [key, value] : payload.items()) body[key] = std::move(value);
  }
  return body;
}

Json err(const std::string& message) {
  return {{"ok", false}, {"error", message}};
}

void send_json(httplib::Response& res, const Json& body, int status) {
  res.status = status;
  // Replacement instead of an exception: an answer must never fail on a stored odd byte.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void send_plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

void refuse(const std::string& message, int status) {
  throw Refusal{message, status};
}

}  // namespace qelvan::api
