/*
 * Wires the gateway's routes onto an httplib server. A pre-routing handler runs refusal_for on
 * every request before any route and answers refusals itself. The ping route answers with the
 * local time. The chat route checks the body's shape, hands it to forward_chat, and logs only
 * counts, status and elapsed time. Every reply goes through send, so every body is JSON with the
 * same media type.
 */
#include "gateway/gateway_server.hpp"

#include <httplib.h>

#include <chrono>
#include <ctime>

#include "gateway/forward.hpp"
#include "gateway/request_checks.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace qelvan::gateway {
namespace {


// With ensure_ascii off, the Chinese messages stay UTF-8. The replace handler substitutes invalid
// UTF-8 in strings instead of letting dump throw.
void send(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), JSON_TYPE);
}

// Local time with no zone offset; the 32-byte buffer holds the 19 formatted characters and the
// terminator.
std::string local_time_iso() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

//! Counts of what a chat carries, for the log: never the text itself.
std::string shape_of(const Json& messages) {
  // Only array contents are scanned, so a message whose content is a plain string counts as a
  // message but adds no images.
  std::size_t images = 0;
  for (const Json& message : messages) {
    if (!message.is_object() || !message.contains("content")) continue;
    const Json& content = message["content"];
    if (!content.is_array()) continue;
    for (const Json& part : content) {
      if (part.is_object() && part.value("type", "") == "image_url") ++images;
    }
  }
  return "messages=" + std::to_string(messages.size()) + " images=" + std::to_string(images);
}

}  // namespace

void install_gateway(httplib::Server& server, const GatewayConfig& config, std::string api_key,
                     LogLine log) {
  // httplib refuses bodies larger than this before any handler runs.
  server.set_payload_max_length(MAX_BODY_BYTES);
  // Computed once from the configured listen host, so the Host check inside refusal_for applies
  // only when listening on a loopback address.
  bool loopback_only = is_loopback_host(config.listen_host);

  server.set_pre_routing_handler([loopback_only, log](const httplib::Request& req,
                                                      httplib::Response& res) {
    auto refusal = refusal_for(req, loopback_only);
    // Returning Unhandled lets routing continue to the registered routes.
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    send(res, refusal->status, Json{{"error", refusal->message}});
    // A refused body is never read: what follows it on the connection is no request.
    res.set_header("Connection", "close");
    log("request refused -> " + std::to_string(refusal->status));
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Get("/api/v1/ping", [](const httplib::Request&, httplib::Response& res) {
    send(res, 200, Json{{"ok", true}, {"serverTime", local_time_iso()}});
  });

  // The key is moved into the closure, and config and log are captured by value, so the handler
  // keeps working after install_gateway returns.
  server.Post("/api/v1/ai/chat", [config, api_key = std::move(api_key), log](
                                     const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions turns malformed JSON into a discarded value. That value fails
    // is_object and gets the same 400 as a missing or empty messages list.
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array() ||
        body["messages"].empty()) {
      send(res, 400, Json{{"error", "请求须为 JSON 对象，并包含非空的 messages 列表"}});
      log("chat refused: no messages");
      return;
    }
    // steady_clock is used so that a change of the wall clock cannot distort the measured time.
    auto started = std::chrono::steady_clock::now();
    V1Reply reply = forward_chat(config, api_key, body);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // forward_chat's status is passed through unchanged, including the error statuses it produces.
    send(res, reply.status, reply.body);
    log("chat " + shape_of(body["messages"]) + " -> " + std::to_string(reply.status) + " in " +
        std::to_string(took.count()) + " ms");
  });
}

}  // namespace qelvan::gateway
