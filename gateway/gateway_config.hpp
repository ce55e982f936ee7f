// The configuration of qelvan-gateway: where it listens and which OpenAI-compatible
// chat-completions server it forwards to. The API key itself never lives in the file: the file
// names the environment variable that holds it.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace qelvan::gateway {

inline constexpr const char* DEFAULT_LISTEN_HOST = "127.0.0.1";
inline constexpr int DEFAULT_LISTEN_PORT = 8790;
//! Below the 120 s the application waits, so the application sees the gateway's own answer.
inline constexpr int DEFAULT_TIMEOUT = 110;
inline constexpr int MAX_TIMEOUT = 3600;

struct GatewayConfig {
  std::string listen_host = DEFAULT_LISTEN_HOST;
  int listen_port = DEFAULT_LISTEN_PORT;
  //! Base address of the provider's OpenAI API, "/chat/completions" is appended
  //! (e.g. http://127.0.0.1:11434/v1).
  std::string base_url;
  //! Model used when a request names none; empty: the provider's default.
  std::string model;
  //! Name of the environment variable holding the API key; empty: no key is sent.
  std::string api_key_env;
  //! Seconds to wait for the provider.
  int timeout = DEFAULT_TIMEOUT;
};

//! A configuration file that cannot be used; the message says what to fix.
class ConfigError : public std::runtime_error {
 public:
  explicit ConfigError(const std::string& message) : std::runtime_error(message) {}
};

//! Reads and checks a configuration object (unknown keys are refused, so typos show).
GatewayConfig parse_gateway_config(const nlohmann::json& object);
//! Reads and checks the JSON configuration file at `path`.
GatewayConfig load_gateway_config(const std::string& path);
//! The API key from the environment variable the configuration names ("" when none).
std::string read_api_key(const GatewayConfig& config);
//! True for 127.0.0.1, ::1 and localhost.
bool is_loopback_host(const std::string& host);

}  // namespace qelvan::gateway
