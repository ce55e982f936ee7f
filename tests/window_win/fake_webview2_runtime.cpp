// A stand-in for the WebView2 runtime's client library (EmbeddedBrowserWebView.dll), built by
// the tests so that the Windows window can be driven under Wine, where no runtime exists.
//
// It exports the entry point the window's loader calls, hands out an environment, a controller
// and a web view whose vtables fill only the slots the window may call (any other slot is null,
// so a call through a wrong slot crashes the test), and after the first navigation plays a
// scenario through the handlers the window registered: navigations, permission requests and a
// download. Every call is written as one UTF-8 line to the file named by
// QELVAN_FAKE_WEBVIEW2_LOG; the test reads that file. Finally it closes the window.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/window/webview2_abi.hpp"

using namespace qelvan::webview2;

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  // The first call, with no buffer, returns the byte count needed; the second fills a string of
  // exactly that size. For example, L"报表" needs 6 bytes, 3 per character. An empty input returns
  // early, because a zero length would make the size call fail.
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// This is the same two-pass sizing as utf8() in the other direction, counted in wchar_t units.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The log file is opened in append mode and closed for each line, so the test can read everything
// written so far at any moment. If the variable is unset or longer than the 1023-character buffer,
// the line is silently dropped.
void record(const std::string& line) {
  wchar_t path[1024];
  DWORD length = GetEnvironmentVariableW(L"QELVAN_FAKE_WEBVIEW2_LOG", path, 1024);
  if (length == 0 || length >= 1024) return;
  FILE* file = _wfopen(path, L"ab");
  if (file == nullptr) return;
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// Returns a CoTaskMemAlloc copy including the terminating null, as COM out-strings are handed
// over; the caller frees it with CoTaskMemFree.
LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Every fake object lives for the whole process: reference counting is answered, not kept.
template <class Self>
HRESULT STDMETHODCALLTYPE no_interface(Self*, REFIID, void** object) {
  *object = nullptr;
  return E_NOINTERFACE;
}
template <class Self>
ULONG STDMETHODCALLTYPE one(Self*) {
  return 1;
}
// These are the three IUnknown slots in COM order (QueryInterface, AddRef, Release). They are
// shared by every fake object that needs no interface of its own.
template <class Self>
constexpr UnknownSlots<Self> kUnknown = {&no_interface<Self>, &one<Self>, &one<Self>};

// Each add_ call stores one handler per event, so a second registration replaces the first. The
// scenario functions call through these pointers without checking, so the window must have
// registered each one before the matching step runs.
struct Handlers {
  NavigationStartingHandler* navigation = nullptr;
  PermissionRequestedHandler* permission = nullptr;
  NewWindowRequestedHandler* new_window = nullptr;
  DownloadStartingHandler* download = nullptr;
  DownloadStateChangedHandler* download_state = nullptr;
  ControllerCompletedHandler* controller_done = nullptr;
  EnvironmentCompletedHandler* environment_done = nullptr;
} handlers;

// Set when the controller is requested; the last scenario step posts WM_CLOSE to it.
HWND parent_window = nullptr;
// The URI from the window's Navigate call; origin_of_navigated() derives the page's own origin
// from it.
std::wstring navigated;

// Takes a reference through the handler's own AddRef, because the window's handler objects may
// keep real counts. It returns the pointer so it can be stored in one expression.
template <class T>
T* keep(T* handler) {
  if (handler != nullptr) handler->vtbl->unknown.AddRef(handler);
  return handler;
}

// --- Event arguments ---------------------------------------------------------------------------
struct NavigationArgs : NavigationStartingArgs {
  std::wstring uri;
  BOOL cancel = FALSE;
};
// Value-initialising v leaves every slot not assigned below null. Captureless lambdas convert to
// the plain function pointers the slots hold.
const NavigationStartingArgsVtbl kNavigationArgs = [] {
  NavigationStartingArgsVtbl v{};
  v.unknown = kUnknown<NavigationStartingArgs>;
  v.get_Uri = [](NavigationStartingArgs* self, LPWSTR* uri) {
    *uri = co_string(static_cast<NavigationArgs*>(self)->uri);
    return S_OK;
  };
  v.put_Cancel = [](NavigationStartingArgs* self, BOOL cancel) {
    static_cast<NavigationArgs*>(self)->cancel = cancel;
    return S_OK;
  };
  return v;
}();

struct NewWindowArgs : NewWindowRequestedArgs {
  std::wstring uri;
  BOOL handled = FALSE;
};
const NewWindowRequestedArgsVtbl kNewWindowArgs = [] {
  NewWindowRequestedArgsVtbl v{};
  v.unknown = kUnknown<NewWindowRequestedArgs>;
  v.get_Uri = [](NewWindowRequestedArgs* self, LPWSTR* uri) {
    *uri = co_string(static_cast<NewWindowArgs*>(self)->uri);
    return S_OK;
  };
  v.put_Handled = [](NewWindowRequestedArgs* self, BOOL handled) {
    static_cast<NewWindowArgs*>(self)->handled = handled;
    return S_OK;
  };
  return v;
}();

struct PermissionArgs : PermissionRequestedArgs {
  std::wstring uri;
  int kind = 0;
  // If the handler never calls put_State, the logged state stays at kPermissionDefault.
  int state = kPermissionDefault;
};
const PermissionRequestedArgsVtbl kPermissionArgs = [] {
  PermissionRequestedArgsVtbl v{};
  v.unknown = kUnknown<PermissionRequestedArgs>;
  v.get_Uri = [](PermissionRequestedArgs* self, LPWSTR* uri) {
    *uri = co_string(static_cast<PermissionArgs*>(self)->uri);
    return S_OK;
  };
  v.get_PermissionKind = [](PermissionRequestedArgs* self, int* kind) {
    *kind = static_cast<PermissionArgs*>(self)->kind;
    return S_OK;
  };
  v.put_State = [](PermissionRequestedArgs* self, int state) {
    static_cast<PermissionArgs*>(self)->state = state;
    return S_OK;
  };
  return v;
}();

// The state starts in progress; download() switches it to completed before firing the
// state-changed handler.
struct FakeOperation : DownloadOperation {
  int state = kDownloadInProgress;
};
const DownloadOperationVtbl kOperation = [] {
  DownloadOperationVtbl v{};
  v.unknown = kUnknown<DownloadOperation>;
  v.add_StateChanged = [](DownloadOperation*, DownloadStateChangedHandler* handler, EventToken* token) {
    handlers.download_state = keep(handler);
    // Each event gets its own token value from 1 to 5, so tokens handed back for removal can be
    // told apart.
    token->value = 5;
    return S_OK;
  };
  v.get_State = [](DownloadOperation* self, int* state) {
    *state = static_cast<FakeOperation*>(self)->state;
    return S_OK;
  };
  v.get_InterruptReason = [](DownloadOperation*, int* reason) {
    *reason = 0;
    return S_OK;
  };
  return v;
}();
// A single operation is shared by every download. Its vtable pointer is assigned in download()
// before the handler can obtain it.
FakeOperation operation;

// path starts as the runtime's suggested file. The handler may replace it through
// put_ResultFilePath, and download() then writes to whatever path it holds.
struct DownloadArgs : DownloadStartingArgs {
  std::wstring path;
  BOOL handled = FALSE;
  BOOL cancel = FALSE;
};
const DownloadStartingArgsVtbl kDownloadArgs = [] {
  DownloadStartingArgsVtbl v{};
  v.unknown = kUnknown<DownloadStartingArgs>;
  v.get_DownloadOperation = [](DownloadStartingArgs*, DownloadOperation** out) {
    *out = &operation;
    return S_OK;
  };
  v.put_Cancel = [](DownloadStartingArgs* self, BOOL cancel) {
    static_cast<DownloadArgs*>(self)->cancel = cancel;
    return S_OK;
  };
  v.get_ResultFilePath = [](DownloadStartingArgs* self, LPWSTR* path) {
    *path = co_string(static_cast<DownloadArgs*>(self)->path);
    return S_OK;
  };
  v.put_ResultFilePath = [](DownloadStartingArgs* self, LPCWSTR path) {
    static_cast<DownloadArgs*>(self)->path = path;
    return S_OK;
  };
  v.put_Handled = [](DownloadStartingArgs* self, BOOL handled) {
    static_cast<DownloadArgs*>(self)->handled = handled;
    return S_OK;
  };
  return v;
}();

// --- Settings, web view, controller, environment -----------------------------------------------
const SettingsVtbl kSettings = [] {
  SettingsVtbl v{};
  v.unknown = kUnknown<Settings>;
  v.put_AreDevToolsEnabled = [](Settings*, BOOL enabled) {
    // std::to_string on a BOOL logs 1 or 0.
    record("dev-tools=" + std::to_string(enabled));
    return S_OK;
  };
  v.put_AreDefaultContextMenusEnabled = [](Settings*, BOOL enabled) {
    record("context-menus=" + std::to_string(enabled));
    return S_OK;
  };
  return v;
}();
Settings settings{&kSettings};

// The vtable stays null until get_CoreWebView2 assigns it.
WebView web_view{nullptr};

// The scenario, one step per timer tick so that the window's message loop runs in between.
std::string origin_of_navigated() {
  std::string own = utf8(navigated);
  std::size_t scheme = own.find("://");
  std::size_t path = own.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return path == std::string::npos ? own : own.substr(0, path);
}

// The handler runs synchronously on these stack arguments, so the logged cancel value is the
// window's decision.
void navigation(const std::string& uri) {
  NavigationArgs args;
  args.vtbl = &kNavigationArgs;
  args.uri = wide(uri);
  handlers.navigation->vtbl->Invoke(handlers.navigation, &web_view, &args);
  record("navigation " + uri + " cancel=" + std::to_string(args.cancel));
}

void new_window(const std::string& uri) {
  NewWindowArgs args;
  args.vtbl = &kNewWindowArgs;
  args.uri = wide(uri);
  handlers.new_window->vtbl->Invoke(handlers.new_window, &web_view, &args);
  record("new-window " + uri + " handled=" + std::to_string(args.handled));
}

void permission(const std::string& uri, int kind) {
  PermissionArgs args;
  args.vtbl = &kPermissionArgs;
  args.uri = wide(uri);
  args.kind = kind;
  handlers.permission->vtbl->Invoke(handlers.permission, &web_view, &args);
  record("permission " + uri + " kind=" + std::to_string(kind) + " state=" + std::to_string(args.state));
}

// The handler's choices are logged before the file is written, so the log shows both the suggested
// and the final path.
void download(const std::string& suggested_path) {
  DownloadArgs args;
  args.vtbl = &kDownloadArgs;
  args.path = wide(suggested_path);
  operation.vtbl = &kOperation;
  handlers.download->vtbl->Invoke(handlers.download, &web_view, &args);
  record("download path=" + utf8(args.path) + " handled=" + std::to_string(args.handled) +
         " cancel=" + std::to_string(args.cancel));
  if (args.cancel) return;
  // The runtime writes the file where it was told, then reports the state change.
  FILE* file = _wfopen(args.path.c_str(), L"wb");
  if (file != nullptr) {
    std::fputs("案号,金额\r\n", file);
    std::fclose(file);
  }
  // Completion is reported only after the file exists, so a state handler that looks at the file
  // finds it.
  operation.state = kDownloadCompleted;
  if (handlers.download_state != nullptr) {
    handlers.download_state->vtbl->Invoke(handlers.download_state, &operation, nullptr);
  }
}

// Counts the timer ticks. Each tick runs one case, and every tick after the third closes the
// window.
int step = 0;
void CALLBACK next_step(HWND, UINT, UINT_PTR timer, DWORD) {
  std::string own = origin_of_navigated();
  // Step 0 sends the app's own hash route, a foreign site, a local executable and a new-window
  // request. Step 1 asks for permissions from the own origin and a foreign one. Step 2 starts a
  // download.
  switch (step++) {
    case 0:
      navigation(own + "/#/cases");
      navigation("https://www.example.org/law");
      navigation("file:///C:/windows/system32/notepad.exe");
      new_window("https://www.example.org/new");
      break;
    case 1:
      permission(own + "/", kPermissionNotifications);
      permission(own + "/", kPermissionGeolocation);
      permission("https://www.example.org/", kPermissionNotifications);
      break;
    case 2: {
      // GetTempPathW returns the folder with a trailing backslash, so appending the name yields a
      // file inside it.
      wchar_t folder[MAX_PATH];
      GetTempPathW(MAX_PATH, folder);
      // The runtime proposes its own folder; only the name is the page's.
      download(utf8(folder) + "报表.csv");
      break;
    }
    default:
      // A timer created without a window is identified only by the id passed in, so that id is
      // what must be killed.
      KillTimer(nullptr, timer);
      record("closing");
      PostMessageW(parent_window, WM_CLOSE, 0, 0);
  }
}

const WebViewVtbl kWebView = [] {
  WebViewVtbl v{};
  v.unknown = kUnknown<WebView>;
  v.unknown.QueryInterface = [](WebView* self, REFIID iid, void** object) -> HRESULT {
    // Only kIidWebView4 is answered, by returning the same object, so the later interface uses
    // this same vtable. Any other IID gets E_NOINTERFACE.
    if (IsEqualGUID(iid, kIidWebView4)) {
      *object = self;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  };
  v.get_Settings = [](WebView*, Settings** out) {
    *out = &settings;
    return S_OK;
  };
  v.Navigate = [](WebView*, LPCWSTR uri) {
    navigated = uri;
    record("navigate=" + utf8(uri));
    // The first navigation starts the scenario, ticking every 50 ms.
    SetTimer(nullptr, 0, 50, &next_step);
    return S_OK;
  };
  v.add_NavigationStarting = [](WebView*, NavigationStartingHandler* handler, EventToken* token) {
    handlers.navigation = keep(handler);
    token->value = 1;
    return S_OK;
  };
  v.add_PermissionRequested = [](WebView*, PermissionRequestedHandler* handler, EventToken* token) {
    handlers.permission = keep(handler);
    token->value = 2;
    return S_OK;
  };
  v.ExecuteScript = [](WebView*, LPCWSTR script, ExecuteScriptCompletedHandler*) {
    record("script=" + utf8(script));
    return S_OK;
  };
  v.add_NewWindowRequested = [](WebView*, NewWindowRequestedHandler* handler, EventToken* token) {
    handlers.new_window = keep(handler);
    token->value = 3;
    return S_OK;
  };
  v.add_DownloadStarting = [](WebView*, DownloadStartingHandler* handler, EventToken* token) {
    handlers.download = keep(handler);
    token->value = 4;
    return S_OK;
  };
  return v;
}();

Controller controller{nullptr};
const ControllerVtbl kController = [] {
  ControllerVtbl v{};
  v.unknown = kUnknown<Controller>;
  v.unknown.QueryInterface = [](Controller* self, REFIID iid, void** object) -> HRESULT {
    if (IsEqualGUID(iid, kIidController2)) {
      *object = self;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  };
  v.put_IsVisible = [](Controller*, BOOL visible) {
    record("visible=" + std::to_string(visible));
    return S_OK;
  };
  v.put_Bounds = [](Controller*, RECT bounds) {
    static bool recorded = false;
    // Only the first non-empty bounds are logged, since layout passes may set them repeatedly. For
    // example, {0,0,800,600} gives "bounds=800x600".
    if (!recorded && bounds.right > 0) {
      recorded = true;
      record("bounds=" + std::to_string(bounds.right - bounds.left) + "x" +
             std::to_string(bounds.bottom - bounds.top));
    }
    return S_OK;
  };
  v.get_CoreWebView2 = [](Controller*, WebView** out) {
    web_view.vtbl = &kWebView;
    *out = &web_view;
    return S_OK;
  };
  v.put_DefaultBackgroundColor = [](Controller*, Color color) {
    char text[32];
    // Logs red, green and blue as hex, then alpha, so opaque white is "ffffff/ff".
    std::snprintf(text, sizeof text, "%02x%02x%02x/%02x", color.r, color.g, color.b, color.a);
    record(std::string("background=") + text);
    return S_OK;
  };
  return v;
}();

// The timer is killed first so the completion is delivered once, from the window's message loop.
void CALLBACK controller_ready(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  controller.vtbl = &kController;
  handlers.controller_done->vtbl->Invoke(handlers.controller_done, S_OK, &controller);
}

Environment environment{nullptr};
const EnvironmentVtbl kEnvironment = [] {
  EnvironmentVtbl v{};
  v.unknown = kUnknown<Environment>;
  // The parent's title and client size are logged so the test can check the window as it was when
  // the controller was requested. Completion is deferred 20 ms through a timer.
  v.CreateCoreWebView2Controller = [](Environment*, HWND parent, ControllerCompletedHandler* handler) {
    parent_window = parent;
    wchar_t title[256] = {};
    GetWindowTextW(parent, title, 256);
    RECT client{};
    GetClientRect(parent, &client);
    record("parent-title=" + utf8(title));
    record("parent-client=" + std::to_string(client.right) + "x" + std::to_string(client.bottom));
    handlers.controller_done = keep(handler);
    SetTimer(nullptr, 0, 20, &controller_ready);
    return S_OK;
  };
  return v;
}();

// This is the one-shot counterpart of controller_ready for the environment.
void CALLBACK environment_ready(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  environment.vtbl = &kEnvironment;
  // QELVAN_FAKE_WEBVIEW2_FAIL=environment: the runtime reports a failed environment.
  wchar_t fail[64] = {};
  GetEnvironmentVariableW(L"QELVAN_FAKE_WEBVIEW2_FAIL", fail, 64);
  if (std::wstring(fail) == L"environment") {
    record("environment=failed");
    handlers.environment_done->vtbl->Invoke(handlers.environment_done, E_ACCESSDENIED, nullptr);
    return;
  }
  handlers.environment_done->vtbl->Invoke(handlers.environment_done, S_OK, &environment);
}

}  // namespace

// C linkage keeps the exported name unmangled. Only the arguments are logged here; the environment
// is delivered later by environment_ready.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_kind, LPCWSTR user_data_folder, IUnknown* options,
    EnvironmentCompletedHandler* handler) {
  record("create check=" + std::to_string(check_running_instance) + " kind=" + std::to_string(runtime_kind) +
         " options=" + (options == nullptr ? "null" : "set"));
  // A null folder is logged as an empty value.
  record("user-data=" + utf8(user_data_folder != nullptr ? user_data_folder : L""));
  handlers.environment_done = keep(handler);
  // Like the runtime, the handler is called later, from the caller's message loop.
  SetTimer(nullptr, 0, 20, &environment_ready);
  return S_OK;
}
