// Windows: the WebView2 runtime's registration and its client library.
//
// The runtime's installer writes its version as the value `pv` under
// EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}: per machine in the 32-bit view of
// HKLM (SOFTWARE\WOW6432Node), per user in HKCU. "0.0.0.0" or no value means not installed. The
// version folder is named under ClientState\{same id} as `EBWebView`; older installations
// lack it, and the folder is then the runtime's default one for that version. The client
// library is <version folder>\EBWebView\x64\EmbeddedBrowserWebView.dll.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/window/webview2_handler.hpp"
#include "app/window/window_runtime.hpp"
#include "guard/wide_path.hpp"

namespace qelvan::webview2 {
namespace {

constexpr const wchar_t* kRuntimeId = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

struct Scope {
  HKEY root;
  const wchar_t* software;  // where EdgeUpdate's keys live in this hive
  const wchar_t* default_base_variable;  // the folder the runtime installs under by default
  const char* name;
};

const Scope kScopes[] = {
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\", L"ProgramFiles(x86)",
     "HKLM"},
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\", L"LOCALAPPDATA", "HKCU"},
};

std::wstring registry_text(HKEY root, const std::wstring& key, const wchar_t* value) {
  DWORD size = 0;
  if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return {};
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

std::wstring environment_text(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring text(size, L'\0');
  DWORD written = GetEnvironmentVariableW(name, text.data(), size);
  text.resize(written);
  return text;
}

bool is_file(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::wstring take_co_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::wstring copy(text);
  CoTaskMemFree(text);
  return copy;
}

std::string describe_hresult(HRESULT result) {
  char code[32];
  std::snprintf(code, sizeof code, "HRESULT 0x%08lX", static_cast<unsigned long>(result));
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(result), 0,
                                reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = code;
  if (length > 0 && text != nullptr) {
    std::wstring message(text, length);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
    out += "，" + guard::win::narrow(message);
  }
  if (text != nullptr) LocalFree(text);
  return out;
}

std::optional<std::wstring> find_runtime_library(std::string& why) {
  std::vector<std::string> looked;
  for (const Scope& scope : kScopes) {
    std::wstring clients = std::wstring(scope.software) + L"Clients\\" + kRuntimeId;
    std::wstring version = registry_text(scope.root, clients, L"pv");
    if (version.empty() || version == L"0.0.0.0") {
      looked.push_back(std::string(scope.name) + " 未注册");
      continue;
    }
    std::wstring state = std::wstring(scope.software) + L"ClientState\\" + kRuntimeId;
    std::wstring folder = registry_text(scope.root, state, L"EBWebView");
    if (folder.empty()) {
      folder = environment_text(scope.default_base_variable) +
               L"\\Microsoft\\EdgeWebView\\Application\\" + version;
    }
    std::wstring library = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    if (is_file(library)) return library;
    looked.push_back(std::string(scope.name) + " 版本 " + guard::win::narrow(version) + " 缺少 " +
                     guard::win::narrow(library));
  }
  why = "未找到 WebView2 运行时（";
  for (std::size_t i = 0; i < looked.size(); ++i) why += (i > 0 ? "；" : "") + looked[i];
  why += "）";
  return std::nullopt;
}

std::string start_environment(const std::wstring& library, const std::wstring& user_data_folder,
                              EnvironmentCompletedHandler* handler) {
  // The library's own dependencies are found in its folder.
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    return "无法加载 " + guard::win::narrow(library) + "（" +
           describe_hresult(HRESULT_FROM_WIN32(GetLastError())) + "）";
  }
  auto create = reinterpret_cast<CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) {
    return guard::win::narrow(library) + " 缺少 CreateWebViewEnvironmentWithOptionsInternal";
  }
  // 0: the installed (evergreen) runtime; no environment options.
  HRESULT result = create(true, 0, user_data_folder.c_str(), nullptr, handler);
  if (FAILED(result)) return "创建 WebView2 环境失败（" + describe_hresult(result) + "）";
  return {};
}

}  // namespace qelvan::webview2
