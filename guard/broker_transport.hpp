// The broker's wire: one JSON request line and one JSON response line per Unix-domain
// connection.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace guard {

//! The request as sent: compact JSON, every non-ASCII character as a \u escape (surrogate
//! pairs beyond the Basic Multilingual Plane), then a line feed.
std::string encode_request_line(const nlohmann::ordered_json& request);

//! Seconds to wait for each response byte: KORVANTIS_SANDBOX_BROKER_READ_TIMEOUT_MS for a
//! read-token request when it is a positive whole number, else 5.
double _broker_response_timeout_seconds(const nlohmann::ordered_json& request);

//! Sends `request` and returns the response object; none when the broker cannot be reached,
//! does not answer in time, or answers with something that is not a JSON object.
std::optional<nlohmann::json> _broker_send_request(const nlohmann::ordered_json& request);

}  // namespace guard
