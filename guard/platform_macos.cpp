// macOS bindings of the platform layer: CoreServices trash calls, the sandbox's token
// consumption and the process queries. Compiled on macOS only.
#if defined(__APPLE__)

#include <crt_externs.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mach-o/dyld.h>

#include <cerrno>
#include <cstring>

#include "guard/paths.hpp"
#include "guard/platform.hpp"

namespace guard {
namespace {

using FSPathMakeRefWithOptionsFn = std::int32_t (*)(const unsigned char* path,
                                                    std::uint32_t options, void* ref,
                                                    unsigned char* is_directory);
using FSMoveObjectToTrashSyncFn = std::int32_t (*)(const void* source, void* target,
                                                   std::uint32_t options);
using GetMacOSStatusCommentStringFn = const char* (*)(std::int32_t status);
using SandboxExtensionConsumeFn = std::int64_t (*)(const char* token);

constexpr int kGetPath = 50;  // F_GETPATH
constexpr std::int32_t kUnimplemented = -4;

struct CoreServicesCalls {
  FSPathMakeRefWithOptionsFn make_ref = nullptr;
  FSMoveObjectToTrashSyncFn move_to_trash = nullptr;
  GetMacOSStatusCommentStringFn status_comment = nullptr;
};

// Resolves the CoreServices entry points once, on first use; a null member means the symbol was
// not found, and the calls below then answer kUnimplemented.
const CoreServicesCalls& core_services() {
  static const CoreServicesCalls calls = [] {
    CoreServicesCalls resolved;
    void* core =
        ::dlopen("/System/Library/Frameworks/CoreServices.framework/CoreServices", RTLD_LAZY);
    ::dlopen("/System/Library/Frameworks/Foundation.framework/Foundation", RTLD_LAZY);
    // If the framework does not open, the symbols are sought among everything already loaded.
    void* scope = core != nullptr ? core : RTLD_DEFAULT;
    resolved.make_ref =
        reinterpret_cast<FSPathMakeRefWithOptionsFn>(::dlsym(scope, "FSPathMakeRefWithOptions"));
    resolved.move_to_trash =
        reinterpret_cast<FSMoveObjectToTrashSyncFn>(::dlsym(scope, "FSMoveObjectToTrashSync"));
    resolved.status_comment = reinterpret_cast<GetMacOSStatusCommentStringFn>(
        ::dlsym(scope, "GetMacOSStatusCommentString"));
    return resolved;
  }();
  return calls;
}

std::string executable_path() {
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (::_NSGetExecutablePath(path.data(), &size) != 0) return {};
  // The reported size may exceed the path, so the string is cut at its terminator.
  path.resize(std::strlen(path.c_str()));
  return path;
}

}  // namespace

void apply_macos_bindings(PlatformCalls& calls) {
  calls.system = System::macos;
  calls.guard_module_path = executable_path;
  calls.entry_program = []() -> std::optional<std::string> {
    char** argv = *::_NSGetArgv();
    if (argv == nullptr || argv[0] == nullptr) return std::nullopt;
    return std::string(argv[0]);
  };
  calls.environment_prefix = []() -> std::optional<std::string> {
    std::string program = executable_path();
    if (program.empty()) return std::nullopt;
    // Links are resolved before climbing two levels, so a program reached through a link gets the
    // prefix of its real location.
    return dirname(dirname(realpath_lenient(program)));
  };
  calls.directory_of_handle = [](int fd) -> std::optional<std::string> {
    char buffer[1024] = {};
    // F_GETPATH fills the buffer; strnlen keeps the length within the buffer even without a
    // terminator.
    if (::fcntl(fd, kGetPath, buffer) == -1) return std::nullopt;
    return std::string(buffer, strnlen(buffer, sizeof buffer));
  };
  // Forces the lazy lookup at start instead of at the first trash request.
  calls.prepare_trash_backend = [] { core_services(); };
  calls.sandbox_extension_consume = [](const char* token) -> std::int64_t {
    // Looked up once per process.
    static const auto consume = reinterpret_cast<SandboxExtensionConsumeFn>(
        ::dlsym(RTLD_DEFAULT, "sandbox_extension_consume"));
    if (consume == nullptr) {
      errno = ENOSYS;
      return -1;
    }
    // Cleared so that errno after a failed call reflects that call rather than an earlier one.
    errno = 0;
    return consume(token);
  };
  calls.fs_path_make_ref_with_options = [](const char* path, std::uint32_t options, void* ref) {
    auto make_ref = core_services().make_ref;
    if (make_ref == nullptr) return kUnimplemented;
    // The is_directory output is not wanted and is passed as null.
    return make_ref(reinterpret_cast<const unsigned char*>(path), options, ref, nullptr);
  };
  calls.fs_move_object_to_trash_sync = [](const void* ref, std::uint32_t options) {
    auto move_to_trash = core_services().move_to_trash;
    if (move_to_trash == nullptr) return kUnimplemented;
    // No result reference is requested, so the target argument is null.
    return move_to_trash(ref, nullptr, options);
  };
  calls.mac_status_comment = [](std::int32_t status) {
    auto comment = core_services().status_comment;
    const char* text = comment != nullptr ? comment(status) : nullptr;
    // An unresolved call or a null comment gives an empty string.
    return std::string(text != nullptr ? text : "");
  };
}

}  // namespace guard

#endif  // __APPLE__
