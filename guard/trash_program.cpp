/*
 * Finds and runs the external trash program and turns its outcome into an answer for the caller.
 * The program's name comes from the system and machine kind. Its folder comes from
 * VAREN_TRASH_DIR, or else sits beside the guard module's folder. _try_trash_via_binary shares an
 * availability flag through state(). A missing or unstartable program sets the flag to
 * unavailable, so every later call returns false at once. A run that moved the item sets it to
 * available.
 */
#include "guard/trash_program.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "guard/environment.hpp"
#include "guard/failure.hpp"
#include "guard/paths.hpp"
#include "guard/platform.hpp"
#include "guard/process.hpp"
#include "guard/state.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace guard {
namespace {

constexpr auto kTrashProgramTimeout = std::chrono::seconds(5);

bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string trash_program_file_name() {
  std::string name = trash_system_name() + "-" + normalise_machine(platform().machine());
  if (platform().system == System::windows) name += ".exe";
  return name;
}

std::string _get_trash_bin() {
  std::string name = trash_program_file_name();
  if (auto dir = env_value("VAREN_TRASH_DIR")) return join(*dir, name);
  std::string guard_dir = dirname(platform().guard_module_path());
  return join(join(join(guard_dir, ".."), "varen-trash"), name);
}

bool _try_trash_via_binary(const std::string& path) {
  auto& availability = state().trash_program;
  if (availability.load() == TrashProgram::unavailable) return false;
  bool windows = platform().system == System::windows;
  bool present_before = present(path);
  // On Windows the program may report failure although the shell did move the item.
  auto gone_on_windows = [&] { return windows && present_before && !present(path); };

  ProcessResult result;
  try {
    result = run_process({_get_trash_bin(), path}, std::nullopt, kTrashProgramTimeout);
  } catch (const Failure& failure) {
    // ENOENT means the program file is not there. This is remembered, so later calls go straight
    // to the platform back-end.
    if (failure.code() == ENOENT) {
      availability = TrashProgram::unavailable;
      return false;
    }
    // A permission error falls back for this call only and leaves the flag as it was.
    if (failure.is_permission_error()) return false;
    throw;
  } catch (const std::exception&) {
    availability = TrashProgram::unavailable;
    return false;
  }

  // A timed-out run counts as success only on Windows, and only when the item existed before and
  // is gone now.
  if (result.timed_out) {
    if (!gone_on_windows()) return false;
    availability = TrashProgram::available;
    return true;
  }
  if (result.exit_status == 0 || gone_on_windows()) {
    availability = TrashProgram::available;
    return true;
  }
  std::string reason = trim(result.err);
  if (reason.empty()) reason = "exit " + std::to_string(result.exit_status);
  throw Failure(EIO, "[safe-delete] 操作失败: " + reason, path);
}

}  // namespace guard
