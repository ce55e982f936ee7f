#include "app/api/http/envelope.hpp"

#include <httplib.h>

#include "app/api/http/connection_server.hpp"

namespace qelvan::api {
namespace {

//! Bytes handed to the socket per write.
constexpr std::size_t SEND_CHUNK = 256 * 1024;
//! After an answer at least this large, freed memory is given back to the system.
constexpr std::size_t TRIM_AFTER = 1 << 20;

}  // namespace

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

std::shared_ptr<const ByteSource> ok_body(const std::vector<BodyMember>& members) {
  auto body = std::make_shared<JsonBody>();
  body->raw("{\"ok\":true");
  for (const auto& [key, value] : members) {
    std::string key_text = ",";
    json_append_string(key_text, key);
    key_text += ':';
    body->raw(key_text);
    if (const auto* json = std::get_if<Json>(&value)) {
      body->value(*json);
    } else {
      body->source(std::get<std::shared_ptr<const ByteSource>>(value));
    }
  }
  body->raw("}");
  return body;
}

void send_json(httplib::Response& res, const Json& body, int status) {
  if (status >= 400) {
    // The frame's error handler answers every failure that has no body of its own, so a
    // failure envelope is set as the body itself.
    res.status = status;
    res.set_content(json_text(body), "application/json");
    return;
  }
  auto text = std::make_shared<JsonBody>();
  text->value(body);
  send_json_body(res, std::move(text), status);
}

void send_json_body(httplib::Response& res, std::shared_ptr<const ByteSource> body, int status) {
  struct Sending {
    std::shared_ptr<const ByteSource> body;
    std::string buffer;
  };
  auto sending = std::make_shared<Sending>();
  sending->body = std::move(body);
  const std::size_t size = sending->body->size();
  res.status = status;
  // Known length: httplib sends it as it is (no compression) from any offset it asks for.
  res.set_content_provider(
      size, "application/json",
      [sending](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::string& buffer = sending->buffer;
        buffer.clear();
        sending->body->write_from(offset, std::min(length, SEND_CHUNK), buffer);
        if (buffer.size() > length) buffer.resize(length);
        // Nothing written would have httplib ask again forever: end the answer instead.
        return !buffer.empty() && sink.write(buffer.data(), buffer.size());
      },
      [sending, size](bool) {
        sending->body.reset();
        std::string().swap(sending->buffer);
        // glibc keeps freed memory in its per-thread arenas; a large answer's would otherwise
        // stay with the process.
        if (size >= TRIM_AFTER) release_memory_after_reply();
      });
}

void send_plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

void refuse(const std::string& message, int status) {
  throw Refusal{message, status};
}

}  // namespace qelvan::api
