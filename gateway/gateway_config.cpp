/*
 * Turns the gateway's JSON configuration into a GatewayConfig and throws ConfigError with a
 * message that names the bad key. load_gateway_config reads the file and parses it without
 * exceptions, then passes the object to parse_gateway_config. That function first rejects an
 * api_key member and any unknown key. It then reads each member through text_member or int_member,
 * where a missing or null member takes its default. main uses read_api_key and is_loopback_host
 * once the configuration is loaded, and the server and request checks also use is_loopback_host.
 */
#include "gateway/gateway_config.hpp"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/platform/server_client.hpp"
#include "guard/environment.hpp"

namespace qelvan::gateway {
namespace {

// A missing or JSON null member yields the fallback. Any other non-string value, even a number, is
// an error rather than being converted.
std::string text_member(const nlohmann::json& object, const char* key, const std::string& fallback) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  if (!found->is_string()) throw ConfigError(std::string(key) + " must be a string");
  return found->get<std::string>();
}

// The value is read as long long before the range test, so an out-of-range number such as 70000
// for listen_port is reported against 0 and 65535 instead of wrapping in the cast to int.
int int_member(const nlohmann::json& object, const char* key, int fallback, int low, int high) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  if (!found->is_number_integer()) throw ConfigError(std::string(key) + " must be an integer");
  long long value = found->get<long long>();
  if (value < low || value > high) {
    throw ConfigError(std::string(key) + " must be between " + std::to_string(low) + " and " +
                      std::to_string(high));
  }
  return static_cast<int>(value);
}

// Accepts ASCII letters, digits and underscore, with no leading digit. For example, QELVAN_KEY
// passes, while a pasted key such as sk-abc fails at the hyphen.
bool valid_env_name(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

GatewayConfig parse_gateway_config(const nlohmann::json& object) {
  if (!object.is_object()) throw ConfigError("the configuration must be a JSON object");
  static const std::set<std::string> known = {"listen_host", "listen_port", "base_url",
                                              "model",       "api_key_env", "timeout"};
  // The api_key test sits in the same loop as the unknown-key test so that a key written into the
  // file gets its own message instead of only "unknown key".
  for (const auto& item : object.items()) {
    if (item.key() == "api_key") {
      throw ConfigError(
          "api_key does not belong in the file: put the key in an environment variable and "
          "name that variable in api_key_env");
    }
    if (!known.count(item.key())) throw ConfigError("unknown key: " + item.key());
  }
  GatewayConfig config;
  config.listen_host = text_member(object, "listen_host", DEFAULT_LISTEN_HOST);
  if (config.listen_host.empty()) throw ConfigError("listen_host must not be empty");
  config.listen_port = int_member(object, "listen_port", DEFAULT_LISTEN_PORT, 0, 65535);
  config.base_url = text_member(object, "base_url", "");
  while (config.base_url.ends_with('/')) config.base_url.pop_back();
  if (!ai::split_service_url(config.base_url)) {
    throw ConfigError("base_url must be an http:// or https:// address, e.g. http://127.0.0.1:11434/v1");
  }
  config.model = text_member(object, "model", "");
  config.api_key_env = text_member(object, "api_key_env", "");
  // Only the name's syntax is checked here. Whether the variable is actually set is found out
  // later, in read_api_key.
  if (!config.api_key_env.empty() && !valid_env_name(config.api_key_env)) {
    throw ConfigError("api_key_env must be the name of an environment variable, not the key");
  }
  // Zero is refused, so a timeout always lies between 1 and MAX_TIMEOUT seconds.
  config.timeout = int_member(object, "timeout", DEFAULT_TIMEOUT, 1, MAX_TIMEOUT);
  return config;
}

GatewayConfig load_gateway_config(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError("cannot read the configuration file " + path);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text gives a discarded value, which becomes a ConfigError so
  // callers catch one type. A non-object document is then refused by parse_gateway_config.
  nlohmann::json object = nlohmann::json::parse(text.str(), nullptr, false);
  if (object.is_discarded()) throw ConfigError(path + " is not valid JSON");
  return parse_gateway_config(object);
}

std::string read_api_key(const GatewayConfig& config) {
  if (config.api_key_env.empty()) return "";
  // The UTF-16 environment on Windows (guard::env_value); an empty variable reads as no key.
  return guard::env_value(config.api_key_env.c_str()).value_or("");
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

}  // namespace qelvan::gateway
