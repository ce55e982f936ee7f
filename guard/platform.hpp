// The small layer of platform calls under the guard. Everything the guard needs from a
// particular operating system goes through this table, so that the macOS and Windows logic is
// built and exercised on every system (tests put stand-ins in place of the real calls) while
// the real bindings sit behind their own #ifdef.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace guard {

enum class System { freedesktop, macos, windows };

//! Mirror of the shell's SHFILEOPSTRUCTW, with the fields the guard fills.
struct ShFileOperation {
  void* hwnd = nullptr;
  unsigned int func = 0;
  const char16_t* from = nullptr;
  const char16_t* to = nullptr;
  std::uint16_t flags = 0;
  bool any_operations_aborted = false;
  void* name_mappings = nullptr;
  const char16_t* progress_title = nullptr;
};

struct PlatformCalls {
  System system = System::freedesktop;
  //! The kernel's system name ("Linux", "Darwin"); Windows is named by `system` alone.
  std::function<std::string()> system_name;
  //! The processor name as the system reports it ("x86_64", "arm64").
  std::function<std::string()> machine;
  //! The file holding the guard's code (the program itself: the guard is linked in).
  std::function<std::string()> guard_module_path;
  //! The process's first command-line argument, when it can be had.
  std::function<std::optional<std::string>()> entry_program;
  //! The root of the installation the running program belongs to.
  std::function<std::optional<std::string>()> environment_prefix;
  //! The platform's standard temporary directory, or empty.
  std::function<std::string()> standard_temp_dir;
  //! The directory path of an open directory handle (fcntl F_GETPATH on macOS).
  std::function<std::optional<std::string>(int fd)> directory_of_handle;
  //! Resolves the trash back-end's calls; run once when the guard starts.
  std::function<void()> prepare_trash_backend;

  //! macOS sandbox_extension_consume; a result of 0 or less is a failure with errno set.
  std::function<std::int64_t(const char* token)> sandbox_extension_consume;

  //! macOS CoreServices calls: FSPathMakeRefWithOptions (80-byte FSRef, no further output),
  //! FSMoveObjectToTrashSync (no result reference) and GetMacOSStatusCommentString.
  std::function<std::int32_t(const char* path, std::uint32_t options, void* fsref)>
      fs_path_make_ref_with_options;
  std::function<std::int32_t(const void* fsref, std::uint32_t options)>
      fs_move_object_to_trash_sync;
  std::function<std::string(std::int32_t status)> mac_status_comment;

  //! Windows calls: the absolute form of a path, GetShortPathNameW, GetLastError, the
  //! system's message for an error code, SHFileOperationW.
  std::function<std::u16string(const std::u16string& path)> full_path_name;
  std::function<std::uint32_t(const char16_t* path, char16_t* buffer, std::uint32_t length)>
      get_short_path_name_w;
  std::function<std::uint32_t()> get_last_error;
  std::function<std::string(std::uint32_t code)> system_message;
  std::function<int(ShFileOperation& operation)> sh_file_operation_w;
};

//! The calls for this build's operating system.
PlatformCalls native_platform();

//! The live layer the guard calls through.
PlatformCalls& platform();

//! "win32" on Windows, else the kernel's system name in lower case.
std::string trash_system_name();
//! The processor name folded to the trash program's naming: arm64, x64 or as reported.
std::string normalise_machine(const std::string& machine);

}  // namespace guard
