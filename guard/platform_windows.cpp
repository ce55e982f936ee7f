// Windows bindings of the platform layer: the shell's file operation, short path names and
// the process queries. Compiled on Windows only.
#if defined(_WIN32)

// windows.h first: shellapi.h uses its types.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>

#include "guard/platform.hpp"

namespace guard {
namespace {

using GetShortPathNameWFn = DWORD(WINAPI*)(LPCWSTR, LPWSTR, DWORD);
using SHFileOperationWFn = int(WINAPI*)(LPSHFILEOPSTRUCTW);

struct ShellCalls {
  GetShortPathNameWFn short_path = nullptr;
  SHFileOperationWFn file_operation = nullptr;
};

// Loads kernel32 and shell32 once, on first use, and keeps them loaded; a missing export leaves
// its member null.
const ShellCalls& shell_calls() {
  static const ShellCalls calls = [] {
    ShellCalls resolved;
    if (HMODULE kernel = ::LoadLibraryW(L"kernel32.dll")) {
      resolved.short_path =
          reinterpret_cast<GetShortPathNameWFn>(::GetProcAddress(kernel, "GetShortPathNameW"));
    }
    if (HMODULE shell = ::LoadLibraryW(L"shell32.dll")) {
      resolved.file_operation =
          reinterpret_cast<SHFileOperationWFn>(::GetProcAddress(shell, "SHFileOperationW"));
    }
    return resolved;
  }();
  return calls;
}

std::string to_utf8(const std::wstring& wide) {
  // Empty input returns at once; otherwise the first call measures the UTF-8 size and the second
  // converts into a buffer of exactly that size.
  if (wide.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

std::wstring module_path() {
  std::wstring path(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // The buffer is sized for the longest extended path; the returned count trims it to the real
  // name.
  path.resize(n);
  return path;
}

}  // namespace

void apply_windows_bindings(PlatformCalls& calls) {
  calls.system = System::windows;
  calls.system_name = [] { return std::string("win32"); };
  calls.machine = [] {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    // Names come back in the upper case Windows uses; normalise_machine folds "AMD64" to "x64" and
    // "ARM64" to "arm64".
    switch (info.wProcessorArchitecture) {
      case PROCESSOR_ARCHITECTURE_AMD64:
        return std::string("AMD64");
      case PROCESSOR_ARCHITECTURE_ARM64:
        return std::string("ARM64");
      case PROCESSOR_ARCHITECTURE_INTEL:
        return std::string("x86");
      default:
        return std::string("unknown");
    }
  };
  calls.guard_module_path = [] { return to_utf8(module_path()); };
  calls.entry_program = []() -> std::optional<std::string> {
    int count = 0;
    // The system allocates the array; argv[0] is copied before LocalFree releases it.
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) return std::nullopt;
    std::optional<std::string> first;
    if (count > 0) first = to_utf8(argv[0]);
    ::LocalFree(argv);
    return first;
  };
  calls.environment_prefix = []() -> std::optional<std::string> {
    std::wstring path = module_path();
    // The prefix is the executable's own directory, accepting either separator: C:\x\tool.exe
    // gives C:\x.
    auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return std::nullopt;
    return to_utf8(path.substr(0, slash));
  };
  calls.standard_temp_dir = [] {
    wchar_t buffer[MAX_PATH + 2] = {};
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring path(buffer, n);
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return to_utf8(path);
  };
  calls.prepare_trash_backend = [] { shell_calls(); };
  calls.full_path_name = [](const std::u16string& path) {
    auto wide = reinterpret_cast<LPCWSTR>(path.c_str());
    // Asked with no buffer, the call returns the size including the terminator; on failure the
    // input is returned unchanged.
    DWORD n = ::GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (n == 0) return path;
    std::u16string full(n, u'\0');
    n = ::GetFullPathNameW(wide, n, reinterpret_cast<LPWSTR>(full.data()), nullptr);
    // The second call returns the length without the terminator, so resizing drops the trailing
    // NUL.
    full.resize(n);
    return full;
  };
  calls.get_short_path_name_w = [](const char16_t* path, char16_t* buffer, std::uint32_t length) {
    auto short_path = shell_calls().short_path;
    if (short_path == nullptr) {
      ::SetLastError(ERROR_PROC_NOT_FOUND);
      return std::uint32_t{0};
    }
    return static_cast<std::uint32_t>(
        short_path(reinterpret_cast<LPCWSTR>(path), reinterpret_cast<LPWSTR>(buffer), length));
  };
  calls.get_last_error = [] { return static_cast<std::uint32_t>(::GetLastError()); };
  calls.system_message = [](std::uint32_t code) {
    LPWSTR text = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // FormatMessageW allocated the text; it is copied before being freed, and trailing line breaks
    // are then removed.
    std::wstring message = n > 0 ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n'))
      message.pop_back();
    return to_utf8(message);
  };
  calls.sh_file_operation_w = [](ShFileOperation& operation) {
    auto file_operation = shell_calls().file_operation;
    // A missing export is reported through the operation's result code.
    if (file_operation == nullptr) return static_cast<int>(ERROR_PROC_NOT_FOUND);
    SHFILEOPSTRUCTW native{};
    native.hwnd = static_cast<HWND>(operation.hwnd);
    native.wFunc = operation.func;
    native.pFrom = reinterpret_cast<PCZZWSTR>(operation.from);
    native.pTo = reinterpret_cast<PCZZWSTR>(operation.to);
    native.fFlags = operation.flags;
    native.lpszProgressTitle = reinterpret_cast<PCWSTR>(operation.progress_title);
    // Only the abort flag is copied back; name mappings are neither passed in nor returned.
    int result = file_operation(&native);
    operation.any_operations_aborted = native.fAnyOperationsAborted != FALSE;
    return result;
  };
}

}  // namespace guard

#endif  // _WIN32
