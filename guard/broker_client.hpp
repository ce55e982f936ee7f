// The broker client: when brokering is on, how each request is built and each response acted
// on, and the native fallback that keeps composite operations from being brokered piecewise.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "guard/state.hpp"

namespace guard {

bool _broker_enabled();
bool _broker_write_completed_enabled();
//! Evaluated at every call: false while any thread runs a native host-operation fallback.
bool _broker_host_ops_enabled();

//! The absolute text form of `path` (made absolute against the current directory and
//! normalised; used unchanged when absolute with a directory handle), or none: no path, an
//! empty one, one that is not UTF-8 text, or a relative one given with a directory handle.
std::optional<std::string> _broker_abs_path(const char* path, int dir_fd);

//! Returns when the access may proceed; throws a refusal or token failure (`guard::Failure`).
void _broker_request_file_token(const std::string& path, const std::string& operation);

void _broker_notify_file_write_completed(const std::string& path, bool existed_before);

//! True when the broker performed the operation; false when the caller must do it natively.
//! Throws a refusal, or a host-operation failure carrying the broker's errno.
bool _broker_request_host_operation(const std::string& operation, const std::string& primary_path,
                                    const nlohmann::ordered_json& fields);

//! Forms the absolute path and, when there is one, asks for a file token.
void _broker_gate(const char* path, const std::string& operation, int dir_fd);

//! Runs a saved native primitive with the host-operation depth raised around it.
template <typename Call>
auto _broker_call_native_host_operation(Call&& call) {
  struct Depth {
    Depth() { ++state().host_op_depth; }
    ~Depth() { --state().host_op_depth; }
  } depth;
  return call();
}

}  // namespace guard
