/*
 * Forwards a chat request to a model provider's chat-completions endpoint and reduces the answer
 * to one text or one error message. forward_chat builds the outgoing body with
 * completions_request, sends it over the client opened from config.base_url, and then sorts the
 * outcome. A read that ends near the time-out gives 504 and any other transport failure gives 502.
 * A non-2xx answer gives 502 with provider_error's message, and a 2xx answer gives 200 with
 * completion_text. Every result is a V1Reply whose JSON carries either "content" or "error".
 */
#include "gateway/forward.hpp"

#include <httplib.h>

#include <chrono>

#include "app/platform/server_client.hpp"

namespace qelvan::gateway {
namespace {

constexpr const char* COMPLETIONS_PATH = "/chat/completions";

// Every failure shares this shape, a status plus a one-key {"error": message} object.
V1Reply failure(int status, const std::string& message) {
  return {status, Json{{"error", message}}};
}

// Strings pass through unchanged. Any other value is dumped as compact JSON, and invalid UTF-8 is
// replaced rather than thrown on.
std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Only null and the empty string count as empty, so false, 0, [] and {} are all reported as
// messages.
bool non_empty(const Json& value) {
  return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
}

}  // namespace

// Only "model" and "messages" reach the provider, and every other field of the incoming body is
// dropped. A model in the body wins over config.model when it is a non-empty string. When both are
// empty the key is left out. at() throws if "messages" is absent.
Json completions_request(const GatewayConfig& config, const Json& v1_body) {
  std::string model;
  if (auto found = v1_body.find("model"); found != v1_body.end() && found->is_string()) {
    model = found->get<std::string>();
  }
  if (model.empty()) model = config.model;
  Json request = Json::object();
  if (!model.empty()) request["model"] = model;
  request["messages"] = v1_body.at("messages");
  return request;
}

// Any unexpected shape yields "", which forward_chat turns into a 502. Only the first choice is
// read.
std::string completion_text(const Json& reply) {
  if (!reply.is_object()) return "";
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return "";
  const Json& first = choices->front();
  if (!first.is_object() || !first.contains("message") || !first["message"].is_object()) return "";
  // A missing or null content, or one that is neither a string nor an array, falls through and
  // returns "".
  const Json& content = first["message"].value("content", Json());
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  // The text parts of an array are joined with no separator. For example,
  // [{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}] gives "ab".
  if (content.is_array()) {
    for (const Json& part : content) {
      if (part.is_object() && part.value("type", "") == "text" && part.contains("text")) {
        text += text_of(part["text"]);
      }
    }
  }
  return text;
}

// The lookup order is error.message, then error itself when it is not an object, then detail, then
// message. For example, {"error":{"message":"quota"}} gives "quota" and {"detail":"bad"} gives
// "bad". A body that is not a JSON object gives "".
std::string provider_error(const std::string& body) {
  Json parsed = Json::parse(ai::repair_utf8(body), nullptr, false);
  if (!parsed.is_object()) return "";
  if (auto error = parsed.find("error"); error != parsed.end()) {
    if (error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && non_empty(*message)) return text_of(*message);
    } else if (non_empty(*error)) {
      return text_of(*error);
    }
  }
  for (const char* key : {"detail", "message"}) {
    auto found = parsed.find(key);
    if (found != parsed.end() && non_empty(*found)) return text_of(*found);
  }
  return "";
}

V1Reply forward_chat(const GatewayConfig& config, const std::string& api_key, const Json& v1_body) {
  auto parts = ai::split_service_url(config.base_url);
  if (!parts) return failure(500, "模型网关的 base_url 配置无效");
  auto client = ai::open_client(*parts, config.timeout);

  httplib::Request req;
  req.method = "POST";
  req.path = parts->path + COMPLETIONS_PATH;
  req.headers = {{"Content-Type", JSON_TYPE}, {"Accept", JSON_TYPE}};
  if (!api_key.empty()) req.headers.emplace("Authorization", "Bearer " + api_key);
  req.body = completions_request(config, v1_body).dump(-1, ' ', false, Json::error_handler_t::replace);

  httplib::Response res;
  httplib::Error error = httplib::Error::Success;
  auto started = std::chrono::steady_clock::now();
  if (!client->send(req, res, error)) {
    // A read that ends at the time-out is the provider being too slow, not a broken line.
    auto waited = std::chrono::steady_clock::now() - started;
    // The 250 ms slack makes a read that fails just short of the limit count as a time-out. With
    // timeout 30, a read error after 29.8 s gives 504, while one after 5 s gives 502.
    if (error == httplib::Error::Read && waited + std::chrono::milliseconds(250) >= std::chrono::seconds(config.timeout)) {
      return failure(504, "模型服务商响应超时（" + std::to_string(config.timeout) + " 秒）");
    }
    return failure(502, "无法连接模型服务商（" + ai::failure_reason(error) + "）");
  }
  // The provider's own status goes into the message text, but the caller always sees 502.
  if (res.status < 200 || res.status > 299) {
    std::string message = provider_error(res.body);
    std::string text = "模型服务商返回错误（HTTP " + std::to_string(res.status) + "）";
    if (!message.empty()) text += "：" + message;
    return failure(502, text);
  }
  Json reply = Json::parse(ai::repair_utf8(res.body), nullptr, false);
  if (reply.is_discarded()) return failure(502, "模型服务商返回了非法响应");
  std::string content = completion_text(reply);
  // An empty completion is treated as a failure even when the provider answered 2xx.
  if (content.empty()) return failure(502, "模型服务商未返回内容");
  return {200, Json{{"content", content}}};
}

}  // namespace qelvan::gateway
