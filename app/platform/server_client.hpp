// Client of the remote model service (protocol v1): the request routine, the health check and
// the chat call. Every call opens its own connection and holds no lock, so a slow service only
// ever holds the thread that asked.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace httplib {
class ClientImpl;
enum class Error;
}  // namespace httplib

namespace qelvan::ai {

using Json = nlohmann::ordered_json;

//! The one failure kind of the client; its message is shown to the user after "模型调用失败：".
class ServerError : public std::runtime_error {
 public:
  explicit ServerError(const std::string& message) : std::runtime_error(message) {}
};

//! Default time-out of `_request`, in seconds.
inline constexpr int TIMEOUT = 15;
//! Time-out of the health check, in seconds.
inline constexpr int PING_TIMEOUT = 6;
//! Time-out of a chat call, in seconds.
inline constexpr int CHAT_TIMEOUT = 120;

inline constexpr const char* PING_PATH = "/api/v1/ping";
inline constexpr const char* CHAT_PATH = "/api/v1/ai/chat";

//! An http or https address split for the HTTP client.
struct ServiceUrl {
  bool tls = false;
  std::string host;  //!< without the brackets of an IPv6 literal
  int port = 0;      //!< 80 or 443 when the address names none
  std::string path;  //!< everything after the host and port ("" or beginning with "/")
};

//! Splits `url` when it is an http(s) address with a host (scheme case-insensitive); else none.
//! A #fragment is left out of the path.
std::optional<ServiceUrl> split_service_url(std::string_view url);

//! The base address that paths are appended to: `server_url` without its #fragment (which is
//! never sent) and without the slashes that end what is left.
std::string service_base(std::string_view server_url);

//! An HTTP client for `url` with all three time-outs at `timeout` seconds; https verifies the
//! server's certificate and host name against the system's CA store.
std::unique_ptr<httplib::ClientImpl> open_client(const ServiceUrl& url, int timeout);

//! Why a request got no reply, in the words shown to the user.
std::string failure_reason(httplib::Error error);

//! `bytes` as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string repair_utf8(std::string_view bytes);

//! Sends one request with the headers Content-Type and Accept (both application/json) and, with
//! a payload, its compact UTF-8 JSON as the body. Returns the parsed reply ({} for an empty
//! one); every failure is a ServerError with the message the user sees.
Json _request(const std::string& url, const std::string& method = "GET",
              const std::optional<Json>& payload = std::nullopt, int timeout = TIMEOUT);

//! True when the service at `server_url` answers its health check with a true `ok`. Never throws.
bool ping(const std::string& server_url);

//! The text the service drafted for `messages`; `model` is sent only when non-empty.
std::string ai_chat(const std::string& server_url, const Json& messages,
                    const std::string& model = "");

}  // namespace qelvan::ai
