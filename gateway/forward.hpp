// One v1 chat request turned into a chat-completions call on the provider, and the provider's
// answer turned back into the v1 reply.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "gateway/gateway_config.hpp"

namespace qelvan::gateway {

//! The media type of every body the gateway sends and answers.
inline constexpr const char* JSON_TYPE = "application/json";

using Json = nlohmann::ordered_json;

//! A v1 reply: {"content": …} with 200, or {"error": …} with an error status.
struct V1Reply {
  int status = 200;
  Json body;
};

//! The chat-completions request for a v1 body: the request's model, else the configured one
//! (left out when both are empty), and the messages unchanged (image parts included).
Json completions_request(const GatewayConfig& config, const Json& v1_body);

//! The generated text of a chat-completions reply: the first choice's message content (text,
//! or the text parts of a list). Empty when there is none.
std::string completion_text(const Json& reply);

//! The provider's error message of an error reply body (OpenAI's error.message, or an error or
//! detail text); empty when the body holds none.
std::string provider_error(const std::string& body);

//! Sends `v1_body` to the provider with `api_key` (no Authorization header when empty).
V1Reply forward_chat(const GatewayConfig& config, const std::string& api_key, const Json& v1_body);

}  // namespace qelvan::gateway
