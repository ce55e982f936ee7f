// The guard's process-wide state: its start-up configuration, the saved native primitives, the
// lists built at start-up, and the few values that change while the process runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "guard/file_primitives.hpp"

#ifdef _WIN32
// Windows has no numeric account ids; the freedesktop state keeps the field all the same.
using uid_t = unsigned int;
#endif

namespace guard {

//! Values read once from the environment when the guard starts.
struct GuardConfig {
  std::string session_id;
  //! KORVANTIS_SAFE_DELETE_SANDBOX is "1": the process runs inside the tool's sandbox.
  bool sandbox = false;
  //! The trash diversion (off only for KORVANTIS_SAFE_DELETE_ENABLED = "0").
  bool safe_delete_enabled = true;
  //! The broker hooks: KORVANTIS_BROKERED_FS_HOOK_ENABLED = "1" or the sandbox flag.
  bool broker_hooks = false;
  std::optional<std::string> report_path;
  std::optional<std::string> broker_address;
  std::optional<std::string> broker_session_id;
  std::optional<std::string> broker_tool_call_id;
  std::optional<std::string> broker_trace_id;
  std::string file_token_command = "FileTokenRequest";
  std::optional<std::string> host_operation_command;
  std::optional<std::string> bulk_replay_file;
};

//! Reads the configuration for the given guard session id.
GuardConfig read_config(const std::string& session_id);

enum class TrashProgram : int { untried, available, unavailable };

//! Where the freedesktop home trash lies; byte strings, like every path on these systems.
struct FreedesktopState {
  uid_t uid = 0;
  std::string data_home;
  std::string home_trash;
};

FreedesktopState compute_freedesktop_state();

//! The user's home directory: HOME, else the account's entry.
std::string home_directory();

struct GuardState {
  bool started = false;
  bool active = false;
  GuardConfig config;
  //! The entries the table held when the guard started; every wrapper falls back to these.
  FilePrimitives saved;
  std::vector<std::string> temp_roots;
  std::unordered_set<std::string> bulk_replay;
  FreedesktopState freedesktop;
  // Written without locks by any thread: at worst a missing program is looked for twice.
  std::atomic<TrashProgram> trash_program{TrashProgram::untried};
  std::atomic<std::uint64_t> broker_sequence{0};
  std::atomic<int> host_op_depth{0};
};

GuardState& state();

//! The saved native entries (the native table itself before the guard starts).
inline const FilePrimitives& saved() {
  return state().saved;
}

}  // namespace guard
