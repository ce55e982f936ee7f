// The platform layer's defaults. POSIX systems share the process queries; the macOS and
// Windows bindings replace the calls they provide (platform_macos.cpp, platform_windows.cpp).
#include "guard/platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "guard/paths.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace guard {

#if defined(__APPLE__)
// Defined in platform_macos.cpp; native_platform calls it after the POSIX defaults, so its
// bindings replace them.
void apply_macos_bindings(PlatformCalls& calls);
#elif defined(_WIN32)
void apply_windows_bindings(PlatformCalls& calls);
#endif

namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    // Folds ASCII letters only; every other byte passes through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

#ifndef _WIN32

std::string link_target_or_empty(const std::string& path) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  // Empty stands for failure; callers either turn it into nullopt or return it as is.
  if (n < 0) return {};
  target.resize(static_cast<size_t>(n));
  return target;
}

bool usable_directory(const std::string& path) {
  struct stat st {};
  // A temporary directory must allow creating entries (write) and reaching them (search).
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(path.c_str(), W_OK | X_OK) == 0;
}

// The usual search: TMPDIR, TEMP, TMP, then the system's fixed places, the first usable one.
std::string posix_temp_dir() {
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    const char* value = std::getenv(name);
    // A relative variable value is made absolute against the current directory; the fixed places
    // below are already absolute.
    if (value != nullptr && usable_directory(value)) return abspath(value);
  }
  for (const char* fixed : {"/tmp", "/var/tmp", "/usr/tmp"}) {
    if (usable_directory(fixed)) return fixed;
  }
  return {};
}

std::optional<std::string> linux_entry_program() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return std::nullopt;
  // cmdline holds the arguments separated by NUL bytes; building from c_str keeps only the first,
  // argv[0].
  return std::string(bytes.c_str());
}

#endif

}  // namespace

std::string normalise_machine(const std::string& machine) {
  std::string name = lower(machine);
  // Windows reports "AMD64", which lowers to "amd64" and then maps to "x64"; an unlisted name such
  // as "x86" is returned lower-cased.
  if (name == "arm64" || name == "aarch64") return "arm64";
  if (name == "x86_64" || name == "amd64") return "x64";
  return name;
}

std::string trash_system_name() {
  // Windows is named without calling system_name; elsewhere "Darwin", for example, becomes
  // "darwin".
  if (platform().system == System::windows) return "win32";
  return lower(platform().system_name());
}

PlatformCalls native_platform() {
  PlatformCalls calls;
#ifndef _WIN32
  // POSIX defaults, which also apply on macOS until its bindings overwrite some of them below.
  calls.system = System::freedesktop;
  calls.system_name = [] {
    struct utsname names {};
    return ::uname(&names) == 0 ? std::string(names.sysname) : std::string();
  };
  calls.machine = [] {
    struct utsname names {};
    return ::uname(&names) == 0 ? std::string(names.machine) : std::string();
  };
  calls.guard_module_path = [] { return link_target_or_empty("/proc/self/exe"); };
  calls.entry_program = linux_entry_program;
  // A program installed as <prefix>/bin/<name> belongs to <prefix>.
  calls.environment_prefix = []() -> std::optional<std::string> {
    std::string program = link_target_or_empty("/proc/self/exe");
    if (program.empty()) return std::nullopt;
    // Two levels up from the resolved program: "/opt/x/bin/tool" gives "/opt/x".
    return dirname(dirname(program));
  };
  calls.standard_temp_dir = posix_temp_dir;
  calls.directory_of_handle = [](int fd) -> std::optional<std::string> {
    std::string path = link_target_or_empty("/proc/self/fd/" + std::to_string(fd));
    if (path.empty()) return std::nullopt;
    return path;
  };
#endif
  calls.prepare_trash_backend = [] {};
  calls.sandbox_extension_consume = [](const char*) -> std::int64_t {
    // errno is set so that a caller reading it after the non-positive result sees ENOSYS.
    errno = ENOSYS;
    return -1;
  };
  // Systems without these calls report failure; the guard only reaches them on their system.
  calls.fs_path_make_ref_with_options = [](const char*, std::uint32_t, void*) {
    return std::int32_t{-4};  // unimpErr
  };
  calls.fs_move_object_to_trash_sync = [](const void*, std::uint32_t) { return std::int32_t{-4}; };
  calls.mac_status_comment = [](std::int32_t) { return std::string("unimplemented"); };
  calls.full_path_name = [](const std::u16string& path) { return path; };
  calls.get_short_path_name_w = [](const char16_t*, char16_t*, std::uint32_t) {
    return std::uint32_t{0};
  };
  calls.get_last_error = [] { return std::uint32_t{120}; };  // ERROR_CALL_NOT_IMPLEMENTED
  calls.system_message = [](std::uint32_t) {
    return std::string("This function is not supported on this system.");
  };
  calls.sh_file_operation_w = [](ShFileOperation&) { return 120; };
#if defined(__APPLE__)
  // Runs after every default is assigned, so only the members the bindings set are replaced.
  apply_macos_bindings(calls);
#elif defined(_WIN32)
  apply_windows_bindings(calls);
#endif
  return calls;
}

PlatformCalls& platform() {
  // Built once, on the first call; the reference is mutable, so members can be swapped after
  // start.
  static PlatformCalls live = native_platform();
  return live;
}

}  // namespace guard
