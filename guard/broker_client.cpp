/*
 * Builds the JSON requests the sandbox sends to its broker and acts on the responses. Each request
 * carries a fresh id from a counter in state(), the runtime "python", the session id, and any
 * tool-call and trace ids that are configured. _broker_send_request carries the request and
 * returns an optional response. A granted file token is consumed through the platform, and a host
 * operation reports whether the broker did the work. A missing response or a "sandbox" decision
 * lets the caller go on, while other denials are thrown as Failure.
 */
#include "guard/broker_client.hpp"

#include <cerrno>
#include <cstring>

#include "guard/broker_transport.hpp"
#include "guard/errno_names.hpp"
#include "guard/failure.hpp"
#include "guard/file_primitives.hpp"
#include "guard/paths.hpp"
#include "guard/platform.hpp"

namespace guard {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Requires macOS and all three broker settings. Because the session id is checked here,
// file_request and the host-operation request can dereference it.
bool hooks_reachable() {
  const GuardConfig& config = state().config;
  return platform().system == System::macos && config.broker_hooks && config.broker_address &&
         config.broker_session_id;
}

// The pre-increment makes the first id "python-1". The one counter in state() numbers every kind
// of request.
std::string next_request_id() {
  return "python-" + std::to_string(++state().broker_sequence);
}

void append_call_ids(ordered_json& request) {
  const GuardConfig& config = state().config;
  if (config.broker_tool_call_id) request["toolCallId"] = *config.broker_tool_call_id;
  if (config.broker_trace_id) request["brokerTraceId"] = *config.broker_trace_id;
}

ordered_json file_request(const std::string& command, const std::string& operation,
                          const std::string& path) {
  ordered_json request;
  request["id"] = next_request_id();
  request["command"] = command;
  request["runtime"] = "python";
  request["operation"] = operation;
  request["path"] = path;
  // Dereferenced without a check because both callers only get here after hooks_reachable has
  // confirmed a session id.
  request["sessionId"] = *state().config.broker_session_id;
  append_call_ids(request);
  return request;
}

// Only the JSON values true and false count; a number or text is neither.
bool is_exactly(const json& response, const char* key, bool expected) {
  auto found = response.find(key);
  return found != response.end() && found->is_boolean() && found->get<bool>() == expected;
}

std::string text_field(const json& response, const char* key) {
  auto found = response.find(key);
  return found != response.end() && found->is_string() ? found->get<std::string>() : "";
}

// The broker's own error text takes precedence over the default. The errno is always EACCES, and
// the kind marks the failure as a refusal.
Failure refusal(const json& response, const std::string& default_text, const std::string& path) {
  std::string message = text_field(response, "error");
  if (message.empty()) message = default_text;
  return Failure(EACCES, message, path, FailureKind::refusal);
}

}  // namespace

// Token requests also need the token command's name, because it becomes the request's command.
bool _broker_enabled() {
  return hooks_reachable() && !state().config.file_token_command.empty();
}

bool _broker_write_completed_enabled() {
  return hooks_reachable();
}

// The depth test makes brokering step aside while _broker_call_native_host_operation runs a native
// primitive, on any thread.
bool _broker_host_ops_enabled() {
  return hooks_reachable() && state().config.host_operation_command &&
         state().host_op_depth.load() == 0;
}

// With a directory handle, only an absolute path is kept, exactly as written. For example,
// ("/tmp/a", fd) gives "/tmp/a", while ("a.txt", fd) gives none, so _broker_gate asks for no
// token.
std::optional<std::string> _broker_abs_path(const char* path, int dir_fd) {
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::string text(path);
  if (!is_valid_utf8(text)) return std::nullopt;
  bool absolute = text[0] == '/';
  if (dir_fd != kNoDirFd) {
    if (!absolute) return std::nullopt;
    return text;
  }
  return abspath(text);
}

void _broker_request_file_token(const std::string& path, const std::string& operation) {
  if (!_broker_enabled()) return;
  ordered_json request = file_request(state().config.file_token_command, operation, path);
  auto response = _broker_send_request(request);
  if (!response) return;
  std::string token = text_field(*response, "token");
  if (is_exactly(*response, "ok", true) && !token.empty()) {
    // errno is cleared first so that a failure which sets no errno can be told apart. A handle of
    // zero or below with errno still 0 is reported as EINVAL.
    errno = 0;
    std::int64_t handle = platform().sandbox_extension_consume(token.c_str());
    int err = errno;
    if (handle <= 0) {
      if (err == 0) err = EINVAL;
      throw Failure(err, std::strerror(err), path);
    }
    return;
  }
  // A "sandbox" decision returns without a token and without an error.
  if (text_field(*response, "decision") == "sandbox") return;
  // Every other response is a refusal, including ok true with an empty token.
  throw refusal(*response, "Brokered sandbox denied " + operation + " access to " + path, path);
}

void _broker_notify_file_write_completed(const std::string& path, bool existed_before) {
  // Only files the write created are reported, and the broker's response is ignored.
  if (existed_before || !_broker_write_completed_enabled()) return;
  _broker_send_request(file_request("FileWriteCompleted", "write", path));
}

bool _broker_request_host_operation(const std::string& operation, const std::string& primary_path,
                                    const ordered_json& fields) {
  if (!_broker_host_ops_enabled()) return false;
  ordered_json request;
  request["id"] = next_request_id();
  request["command"] = *state().config.host_operation_command;
  request["runtime"] = "python";
  request["operation"] = operation;
  request["sessionId"] = *state().config.broker_session_id;
  // Caller fields are merged after the fixed members, so a same-named field replaces one of them.
  // The configured call ids are appended last.
  for (const auto& [key, value] : fields.items()) request[key] = value;
  append_call_ids(request);

  auto response = _broker_send_request(request);
  if (!response) return false;
  if (is_exactly(*response, "ok", true)) return true;
  std::string decision = text_field(*response, "decision");
  if (decision == "sandbox") return false;
  // A host-operation failure is recognised only when ok is exactly false and the decision is
  // "host-op". Its errorCode name maps to an errno, and EIO is used when the name is missing or
  // unknown.
  if (is_exactly(*response, "ok", false) && decision == "host-op") {
    int code = errno_from_name(text_field(*response, "errorCode")).value_or(EIO);
    std::string message = text_field(*response, "error");
    if (message.empty()) message = "Brokered host " + operation + " failed for " + primary_path;
    throw Failure(code, message, primary_path, FailureKind::host_op);
  }
  // Any other answer, such as a missing ok or another decision, becomes an EACCES refusal.
  throw refusal(*response, "Brokered sandbox denied host " + operation + " for " + primary_path,
                primary_path);
}

// A path that has no absolute form passes through without asking the broker.
void _broker_gate(const char* path, const std::string& operation, int dir_fd) {
  if (auto absolute = _broker_abs_path(path, dir_fd)) {
    _broker_request_file_token(*absolute, operation);
  }
}

}  // namespace guard
