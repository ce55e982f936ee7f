/*
 * Asks a helper script of the supervising tool whether deleting a path may go on, and ends the
 * process with status 1 unless it exits with 0. The check applies only when both the
 * bulk-state-directory and tool-call-id variables are set. Then the script and runner named by the
 * environment must exist, and the script runs as "runner script check --target path" with a
 * 10-second limit. Every failure ends in _exit_bulk_guard_control.
 */
#include "guard/bulk_guard.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "guard/environment.hpp"
#include "guard/failure.hpp"
#include "guard/process.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace guard {
namespace {

// The timeout message below spells out "10 seconds" on its own, so the two must change together.
constexpr auto kBulkGuardTimeout = std::chrono::seconds(10);
const std::string kErrorPrefix = "[safe-delete][SAFE_DELETE_BULK_GUARD_ERROR] ";

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The process's environment with NODE_OPTIONS emptied, so that the tool's own options for its
// runtime do not reach the script, and the run-as-node switch when asked for.
std::vector<std::string> helper_environment() {
  bool run_as_node = env_flag("KORVANTIS_NODE_RUN_AS_NODE");
  std::vector<std::string> environment;
  for (std::string& entry : current_environment()) {
    // Each entry is a NAME=value string, and rfind from position 0 tests a prefix; existing
    // entries are dropped before fresh ones are added.
    if (entry.rfind("NODE_OPTIONS=", 0) == 0) continue;
    if (run_as_node && entry.rfind("ELECTRON_RUN_AS_NODE=", 0) == 0) continue;
    environment.push_back(std::move(entry));
  }
  environment.emplace_back("NODE_OPTIONS=");
  if (run_as_node) environment.emplace_back("ELECTRON_RUN_AS_NODE=1");
  return environment;
}

}  // namespace

void _exit_bulk_guard_control(const std::string& message) {
  std::string text = message;
  if (text.empty() || text.back() != '\n') text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  // _Exit skips atexit handlers and destructors, which is why standard error is flushed explicitly
  // just before.
  std::_Exit(1);
}

void _check_bulk_delete_guard(const std::string& path) {
  if (!env_value("KORVANTIS_SAFE_DELETE_BULK_STATE_DIR") || !env_value("KORVANTIS_TOOL_CALL_ID"))
    return;
  auto script = env_value("KORVANTIS_SAFE_DELETE_BULK_GUARD");
  auto runner = env_value("KORVANTIS_NODE_BIN");
  if (!script || !runner || !is_regular_file(*script)) {
    _exit_bulk_guard_control(kErrorPrefix +
                             "msg=helper-unavailable guard=" + (script ? *script : "unset"));
  }
  ProcessResult result;
  try {
    // result stays default-constructed if run_process throws, but that path exits the process
    // first.
    result = run_process({*runner, *script, "check", "--target", path}, helper_environment(),
                         kBulkGuardTimeout);
  } catch (const std::exception& failure) {
    _exit_bulk_guard_control(kErrorPrefix + failure.what());
  }
  if (result.timed_out) {
    _exit_bulk_guard_control(kErrorPrefix + "Command '" + *runner + " " + *script +
                             " check --target " + path + "' timed out after 10 seconds");
  }
  if (result.exit_status != 0) {
    std::string message = trim(result.err);
    // The helper's trimmed standard error is passed on as it is; only when it is empty is a
    // prefixed "exit N" message made, e.g. "exit 3".
    if (message.empty()) message = kErrorPrefix + "exit " + std::to_string(result.exit_status);
    _exit_bulk_guard_control(message);
  }
}

}  // namespace guard
