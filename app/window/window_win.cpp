// The desktop window on Windows: a Win32 window hosting the Edge WebView2 runtime.
//
// The runtime is found and loaded at run time (window_runtime_win.cpp) rather than through the
// SDK's loader library, so the program needs no DLL of its own and a machine without the
// runtime still starts far enough to say what is missing in an error box.
//
// Creating the web view is asynchronous: the environment, then the controller, are handed to
// completion handlers on this thread's message loop. A failure at any step closes the window
// and open_window shows the error box instead of returning.
#include <windows.h>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "app/platform/config.hpp"
#include "app/platform/places.hpp"
#include "app/window/webview2_handler.hpp"
#include "app/window/window.hpp"
#include "app/window/window_downloads.hpp"
#include "app/window/window_links.hpp"
#include "app/window/window_permissions.hpp"
#include "app/window/window_runtime.hpp"
#include "guard/wide_path.hpp"

namespace qelvan {
namespace {

using namespace webview2;
using guard::win::narrow;
using guard::win::widen;

// Sizes in device-independent pixels (96 per inch), scaled to the monitor's DPI.
constexpr int kWidth = 1440;
constexpr int kHeight = 920;
constexpr int kMinWidth = 1100;
constexpr int kMinHeight = 700;
constexpr BYTE kBackground[3] = {0xf4, 0xf7, 0xfb};
constexpr const wchar_t* kWindowClass = L"QelvanMainWindow";
// The program's icon in its own resources (packaging/windows/qelvan.rc).
constexpr int kIconResource = 1;
constexpr const char* kRuntimeDownload = "https://developer.microsoft.com/microsoft-edge/webview2/";

struct Window {
  HWND hwnd = nullptr;
  std::string url;
  ComRef<Controller> controller;
  ComRef<WebView> web_view;
  bool failed = false;
  std::string failure;
};

Window* current = nullptr;

void fail(Window& window, const std::string& what) {
  if (window.failed) return;
  window.failed = true;
  window.failure = what;
  if (window.hwnd != nullptr) DestroyWindow(window.hwnd);
}

void fit_web_view(Window& window) {
  if (!window.controller) return;
  RECT client{};
  GetClientRect(window.hwnd, &client);
  window.controller->vtbl->put_Bounds(window.controller.get(), client);
}

// The outer size of a window whose client area is `width` × `height` logical pixels.
SIZE outer_size(HWND hwnd, int width, int height) {
  UINT dpi = GetDpiForWindow(hwnd);
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      if (current != nullptr) fit_web_view(*current);
      return 0;
    case WM_GETMINMAXINFO: {
      SIZE minimum = outer_size(hwnd, kMinWidth, kMinHeight);
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {minimum.cx, minimum.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

void set_icon(HWND hwnd) {
  std::optional<std::string> icon = _icon_file(resource_places());
  if (!icon) return;
  std::wstring path = widen(*icon);
  // An icon file the system refuses leaves the window with the class icon: a refused icon
  // never keeps the window from opening.
  for (auto [kind, metric_x, metric_y] : {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON},
                                          std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON}}) {
    HANDLE image = LoadImageW(nullptr, path.c_str(), IMAGE_ICON, GetSystemMetrics(metric_x),
                              GetSystemMetrics(metric_y), LR_LOADFROMFILE);
    if (image != nullptr) SendMessageW(hwnd, WM_SETICON, kind, reinterpret_cast<LPARAM>(image));
  }
}

HWND create_window(const std::string& title) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = CreateSolidBrush(RGB(kBackground[0], kBackground[1], kBackground[2]));
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0) return nullptr;
  HWND hwnd = CreateWindowExW(0, kWindowClass, widen(title).c_str(), WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, instance, nullptr);
  if (hwnd == nullptr) return nullptr;
  SIZE size = outer_size(hwnd, kWidth, kHeight);
  SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  set_icon(hwnd);
  return hwnd;
}

void configure_settings(WebView* web_view) {
  ComRef<Settings> settings;
  if (FAILED(web_view->vtbl->get_Settings(web_view, settings.put())) || !settings) return;
#ifdef NDEBUG
  // A release build is the program, not a page under development.
  settings->vtbl->put_AreDevToolsEnabled(settings.get(), FALSE);
  settings->vtbl->put_AreDefaultContextMenusEnabled(settings.get(), FALSE);
#endif
}

void paint_background(Controller* controller) {
  ComRef<Controller> controller2;
  if (FAILED(controller->vtbl->unknown.QueryInterface(controller, kIidController2,
                                                      reinterpret_cast<void**>(controller2.put()))) ||
      !controller2) {
    return;
  }
  controller2->vtbl->put_DefaultBackgroundColor(
      controller2.get(), Color{255, kBackground[0], kBackground[1], kBackground[2]});
}

HRESULT on_controller(Window& window, HRESULT result, Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    fail(window, "创建 WebView2 控件失败（" + describe_hresult(FAILED(result) ? result : E_POINTER) + "）");
    return S_OK;
  }
  if (window.failed) return S_OK;
  controller->vtbl->unknown.AddRef(controller);
  *window.controller.put() = controller;
  paint_background(controller);
  HRESULT got = controller->vtbl->get_CoreWebView2(controller, window.web_view.put());
  if (FAILED(got) || !window.web_view) {
    fail(window, "获取 WebView2 视图失败（" + describe_hresult(FAILED(got) ? got : E_POINTER) + "）");
    return S_OK;
  }
  WebView* web_view = window.web_view.get();
  configure_settings(web_view);
  attach_link_policy(web_view, window.url);
  attach_permissions(web_view, window.url);
  attach_downloads(web_view);
  fit_web_view(window);
  controller->vtbl->put_IsVisible(controller, TRUE);
  HRESULT navigated = web_view->vtbl->Navigate(web_view, widen(window.url).c_str());
  if (FAILED(navigated)) fail(window, "打开页面失败（" + describe_hresult(navigated) + "）");
  return S_OK;
}

HRESULT on_environment(Window& window, HRESULT result, Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    fail(window, "创建 WebView2 环境失败（" + describe_hresult(FAILED(result) ? result : E_POINTER) + "）");
    return S_OK;
  }
  if (window.failed) return S_OK;
  auto* handler = make_handler<ControllerCompletedHandler, HRESULT, Controller*>(
      kIidControllerCompletedHandler,
      [&window](HRESULT done, Controller* controller) { return on_controller(window, done, controller); });
  HRESULT started = environment->vtbl->CreateCoreWebView2Controller(environment, window.hwnd, handler);
  handler->vtbl->unknown.Release(handler);
  if (FAILED(started)) fail(window, "创建 WebView2 控件失败（" + describe_hresult(started) + "）");
  return S_OK;
}

// The web view's profile and cache: inside the data directory, since the program's own folder
// may be read-only and the runtime's default is beside the executable.
std::wstring user_data_folder() { return widen(resolve_data_dir(true) + "\\WebView2"); }

bool run_window(const std::string& url, const std::string& title, std::string& error) {
  std::optional<std::wstring> library = find_runtime_library(error);
  if (!library) return false;
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    error = "COM 初始化失败（" + describe_hresult(com) + "）";
    return false;
  }
  Window window;
  window.url = url;
  window.hwnd = create_window(title);
  if (window.hwnd == nullptr) {
    error = "无法创建窗口（" + describe_hresult(HRESULT_FROM_WIN32(GetLastError())) + "）";
    return false;
  }
  current = &window;
  ShowWindow(window.hwnd, SW_SHOWNORMAL);
  UpdateWindow(window.hwnd);

  auto* handler = make_handler<EnvironmentCompletedHandler, HRESULT, Environment*>(
      kIidEnvironmentCompletedHandler,
      [&window](HRESULT done, Environment* environment) { return on_environment(window, done, environment); });
  std::string started = start_environment(*library, user_data_folder(), handler);
  handler->vtbl->unknown.Release(handler);
  if (!started.empty()) fail(window, started);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The process ends right after this (qelvan.cpp), so the web view is neither closed nor
  // released here: the runtime ends its browser processes by itself once the program is gone.
  current = nullptr;
  window.web_view.detach();
  window.controller.detach();
  if (window.failed) {
    error = window.failure;
    return false;
  }
  return true;
}

}  // namespace

std::string window_failure_message(bool /*display_missing*/, const std::string& error) {
  return std::string("无法创建桌面窗口（WebView2 运行时缺失或损坏）。\n") +
         "请安装 Microsoft Edge WebView2 运行时后重试：\n" + kRuntimeDownload + "\n\n技术细节：" + error;
}

void open_window(const std::string& url, const std::string& title,
                 const std::shared_ptr<spdlog::logger>& logger) {
  std::string error;
  bool shown = false;
  try {
    shown = run_window(url, title, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (shown) return;
  logger->error("原生窗口启动失败：{}", error);
  logger->flush();
  _show_error("界面启动失败", window_failure_message(false, error));
  std::fflush(nullptr);
  std::_Exit(1);
}

void _show_error(const std::string& title, const std::string& message) {
  // No owner window; MB_ICONERROR (16): the error icon and a single OK button.
  if (MessageBoxW(nullptr, widen(message).c_str(), widen(title).c_str(), MB_ICONERROR) != 0) return;
  std::string text = title + ": " + message + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace qelvan
