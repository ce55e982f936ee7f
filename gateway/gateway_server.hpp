// The v1 model service that qelvan-gateway serves: GET /api/v1/ping and POST /api/v1/ai/chat.
#pragma once

#include <functional>
#include <string>

#include "gateway/gateway_config.hpp"

namespace httplib {
class Server;
}

namespace qelvan::gateway {

//! Receives one log line. Lines name counts, statuses and times, never message text or the key.
using LogLine = std::function<void(const std::string&)>;

//! Largest request body taken (a 14 MiB image data URL and its prompt fit).
inline constexpr std::size_t MAX_BODY_BYTES = 32 * 1024 * 1024;

//! Registers the two v1 routes on `server`, forwarding chats to the configured provider with
//! `api_key`.
void install_gateway(httplib::Server& server, const GatewayConfig& config, std::string api_key,
                     LogLine log);

}  // namespace qelvan::gateway
