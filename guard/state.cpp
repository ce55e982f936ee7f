/*
 * Holds the single process-wide GuardState and fills its configuration from the environment.
 * state() builds the object on first use and sets it to its pre-start values. read_config and
 * compute_freedesktop_state produce the values that start() stores into it, and testing::reset
 * puts the tables and the state back.
 */
#include "guard/state.hpp"

#ifdef _WIN32
#include "guard/posix_win.hpp"
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>

#include "guard/environment.hpp"
#include "guard/paths.hpp"
#include "guard/platform.hpp"
#include "guard/testing.hpp"

namespace guard {
namespace {

// Puts every field back to its pre-start value; the saved table becomes the native one so saved()
// works before start, and the uid is filled even though the trash paths stay empty.
void reset_state(GuardState& s) {
  s.started = false;
  s.active = false;
  s.config = GuardConfig{};
  s.saved = native_primitives();
  s.temp_roots.clear();
  s.bulk_replay.clear();
  s.freedesktop = FreedesktopState{};
  s.freedesktop.uid = ::getuid();
  s.trash_program = TrashProgram::untried;
  s.broker_sequence = 0;
  s.host_op_depth = 0;
}

}  // namespace

std::string home_directory() {
  // HOME wins; the fallback is USERPROFILE on Windows or the account's password entry elsewhere,
  // and the literal "~" when nothing is found.
  if (auto home = env_value("HOME")) return *home;
#ifdef _WIN32
  if (auto profile = env_value("USERPROFILE")) return *profile;
#else
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
#endif
  return "~";
}

GuardConfig read_config(const std::string& session_id) {
  GuardConfig config;
  config.session_id = session_id;
  config.sandbox = env_flag("KORVANTIS_SAFE_DELETE_SANDBOX");
  const char* enabled = std::getenv("KORVANTIS_SAFE_DELETE_ENABLED");
  // Only the exact value "0" turns the diversion off: unset, "", "false" or "no" all leave it on.
  config.safe_delete_enabled = enabled == nullptr || std::string(enabled) != "0";
  // The sandbox flag forces the broker hooks on whatever the hook variable says.
  config.broker_hooks = env_flag("KORVANTIS_BROKERED_FS_HOOK_ENABLED") || config.sandbox;
  config.report_path = env_value("KORVANTIS_SAFE_DELETE_REPORT_PATH");
  config.broker_address = env_value("KORVANTIS_SANDBOX_BROKER_IPC_ADDRESS");
  config.broker_session_id = env_value("KORVANTIS_SANDBOX_BROKER_SESSION_ID");
  // Missing broker ids fall back: the session id to the guard's own session, and the tool-call id
  // to the generic tool-call variable.
  if (!config.broker_session_id) config.broker_session_id = session_id;
  config.broker_tool_call_id = env_value("KORVANTIS_SANDBOX_BROKER_TOOL_CALL_ID");
  if (!config.broker_tool_call_id) config.broker_tool_call_id = env_value("KORVANTIS_TOOL_CALL_ID");
  config.broker_trace_id = env_value("KORVANTIS_SANDBOX_BROKER_TRACE_ID");
  if (auto command = env_value("KORVANTIS_SANDBOX_FILE_TOKEN_OPERATION_COMMAND"))
    config.file_token_command = *command;
  config.host_operation_command = env_value("KORVANTIS_SANDBOX_HOST_FILE_OPERATION_COMMAND");
  config.bulk_replay_file = env_value("KORVANTIS_SAFE_DELETE_BULK_REPLAY_FILE");
  return config;
}

FreedesktopState compute_freedesktop_state() {
  FreedesktopState fd;
  fd.uid = ::getuid();
  auto data_home = env_value("XDG_DATA_HOME");
  // With HOME=/home/a and no XDG_DATA_HOME, data_home is /home/a/.local/share and home_trash is
  // /home/a/.local/share/Trash.
  fd.data_home = data_home ? *data_home : join(home_directory(), ".local/share");
  fd.home_trash = join(fd.data_home, "Trash");
  return fd;
}

GuardState& state() {
  // Built once, thread-safely under the rule for function-local statics, and never deleted, so
  // code running during static destruction still finds it.
  static GuardState* s = [] {
    auto* fresh = new GuardState();
    reset_state(*fresh);
    return fresh;
  }();
  return *s;
}

namespace testing {

void reset() {
  primitives() = native_primitives();
  platform() = native_platform();
  reset_state(state());
}

}  // namespace testing

}  // namespace guard
