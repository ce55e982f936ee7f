// The desktop window on Linux: a GTK 3 window holding a WebKitGTK web view.
//
// WebKitGTK is loaded at run time rather than linked, so that a machine without it still
// starts the program far enough to tell the user what is missing instead of failing in the
// dynamic loader before anything can be shown or logged.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/platform/places.hpp"
#include "app/window/window.hpp"
#include "app/window/window_downloads.hpp"
#include "app/window/window_permissions.hpp"

namespace qelvan {
namespace {

constexpr int kWidth = 1440;
constexpr int kHeight = 920;
constexpr int kMinWidth = 1100;
constexpr int kMinHeight = 700;
constexpr const char* kBackground = "#f4f7fb";
constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";
// The window's WM_CLASS (both parts) and Wayland application id. It must equal the menu entry's
// StartupWMClass and file name (packaging/qelvan.desktop) so that docks group the window with it.
constexpr const char* kProgramName = "qelvan";

// The few WebKitGTK entry points the window needs.
struct WebKit {
  GtkWidget* (*web_view_new)();
  void (*load_uri)(void* web_view, const gchar* uri);
  void (*set_background_color)(void* web_view, const GdkRGBA* rgba);
};

struct WindowFailure {
  bool display_missing = false;
  std::string error;
};

bool gtk_ready = false;

bool init_gtk() {
  if (!gtk_ready) {
    // Without argv GTK has no program name and would leave WM_CLASS to guesswork.
    g_set_prgname(kProgramName);
    gtk_ready = gtk_init_check(nullptr, nullptr);
    if (gtk_ready) gdk_set_program_class(kProgramName);
  }
  return gtk_ready;
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : "(未设置)";
}

// The address the window opens with: its own, unless the window tests name another page through
// QELVAN_TEST_FIRST_PAGE (a page of a foreign origin asking for permissions). Permissions are
// judged against the program's own address either way, so the variable grants nothing.
std::string first_page(const std::string& own_url) {
  const char* test_page = std::getenv("QELVAN_TEST_FIRST_PAGE");
  return test_page != nullptr && *test_page != '\0' ? test_page : own_url;
}

bool load_webkit(WebKit& webkit, std::string& error) {
  void* library = dlopen(kWebKitLibrary, RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : kWebKitLibrary;
    return false;
  }
  webkit.web_view_new = reinterpret_cast<GtkWidget* (*)()>(dlsym(library, "webkit_web_view_new"));
  webkit.load_uri =
      reinterpret_cast<void (*)(void*, const gchar*)>(dlsym(library, "webkit_web_view_load_uri"));
  webkit.set_background_color = reinterpret_cast<void (*)(void*, const GdkRGBA*)>(
      dlsym(library, "webkit_web_view_set_background_color"));
  if (webkit.web_view_new == nullptr || webkit.load_uri == nullptr ||
      webkit.set_background_color == nullptr) {
    error = std::string(kWebKitLibrary) + " 缺少所需的函数";
    return false;
  }
  return true;
}

void paint_background(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = std::string("window { background-color: ") + kBackground + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Creates the window; false when the icon parameter was refused (the window is then gone).
bool create_window(const WebKit& webkit, const std::string& url, const std::string& title,
                   const std::optional<std::string>& icon) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (icon) {
    GError* icon_error = nullptr;
    if (!gtk_window_set_icon_from_file(GTK_WINDOW(window), icon->c_str(), &icon_error)) {
      if (icon_error != nullptr) g_error_free(icon_error);
      gtk_widget_destroy(window);
      return false;
    }
  }
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_widget_set_size_request(window, kMinWidth, kMinHeight);
  paint_background(window);

  GtkWidget* web_view = webkit.web_view_new();
  GdkRGBA background;
  gdk_rgba_parse(&background, kBackground);
  webkit.set_background_color(web_view, &background);
  gtk_container_add(GTK_CONTAINER(window), web_view);
  attach_downloads(web_view);
  attach_permissions(web_view, url);
  webkit.load_uri(web_view, first_page(url).c_str());

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  return true;
}

bool run_window(const std::string& url, const std::string& title, WindowFailure& failure) {
  if (!init_gtk()) {
    failure.display_missing = true;
    failure.error = "无法连接图形显示（DISPLAY=" + env_text("DISPLAY") +
                    "，WAYLAND_DISPLAY=" + env_text("WAYLAND_DISPLAY") + "）";
    return false;
  }
  WebKit webkit{};
  if (!load_webkit(webkit, failure.error)) return false;
  std::optional<std::string> icon = _icon_file(resource_places());
  if (!create_window(webkit, url, title, icon)) create_window(webkit, url, title, std::nullopt);
  gtk_main();
  return true;
}

}  // namespace

std::string window_failure_message(bool display_missing, const std::string& error) {
  std::string cause, advice, how;
  if (display_missing) {
    cause = "无法创建桌面窗口（没有可用的图形显示）。";
    advice = "请在图形桌面会话中启动本程序；无桌面的机器可安装虚拟显示后运行：";
    how = "sudo apt-get install xvfb && xvfb-run -a scripts/run.sh";
  } else {
    cause = "无法创建桌面窗口（WebKitGTK 运行时缺失或损坏）。";
    advice = "请安装 WebKitGTK 运行时后重试：";
    how = "sudo apt-get install libwebkit2gtk-4.1-0";
  }
  return cause + "\n" + advice + "\n" + how + "\n\n技术细节：" + error;
}

void open_window(const std::string& url, const std::string& title,
                 const std::shared_ptr<spdlog::logger>& logger) {
  WindowFailure failure;
  bool shown = false;
  try {
    shown = run_window(url, title, failure);
  } catch (const std::exception& e) {
    failure.error = e.what();
  }
  if (shown) return;
  logger->error("原生窗口启动失败：{}", failure.error);
  logger->flush();
  _show_error("界面启动失败", window_failure_message(failure.display_missing, failure.error));
  std::fflush(nullptr);
  std::_Exit(1);
}

void _show_error(const std::string& title, const std::string& message) {
  if (init_gtk()) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return;
  }
  std::string text = title + ": " + message + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace qelvan
