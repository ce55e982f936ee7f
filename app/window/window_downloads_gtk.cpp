// Downloads in the GTK window. The page fetches a file with its session header and hands the
// bytes to the web view as a download (a blob link); WebKit then asks where to put it. The
// answer is the user's download folder, under the page's file name, with " (1)", " (2)" …
// added instead of overwriting. When the file is written the page gets a `qelvan-download`
// event naming the saved path (or `qelvan-download-failed`), so the user sees where it went.
//
// WebKitGTK is loaded with dlopen by the window; the functions used here are looked up in the
// same library handle.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/window/download_names.hpp"
#include "app/platform/files.hpp"
#include "app/window/window_downloads.hpp"

namespace qelvan {
namespace {

struct DownloadApi {
  void* (*get_context)(void* web_view);
  void (*set_destination)(void* download, const gchar* uri);
  const gchar* (*get_destination)(void* download);
  void (*set_allow_overwrite)(void* download, gboolean allowed);
  void* (*get_web_view)(void* download);
  // webkit_web_view_evaluate_javascript (WebKitGTK 2.40 and later).
  void (*evaluate_javascript)(void* web_view, const char* script, gssize length, const char* world,
                              const char* source_uri, GCancellable* cancellable,
                              GAsyncReadyCallback callback, gpointer user_data);
};

DownloadApi webkit_downloads{};

constexpr const char* kFailedKey = "qelvan-download-failed";

std::string configured_download_dir() {
  // The same setting `xdg-user-dir DOWNLOAD` reads (user-dirs.dirs).
  const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return dir != nullptr ? dir : "";
}

void tell_page(void* web_view, const std::string& event, const nlohmann::json& detail) {
  if (web_view == nullptr || webkit_downloads.evaluate_javascript == nullptr) return;
  std::string script = "window.dispatchEvent(new CustomEvent(" + nlohmann::json(event).dump() +
                       ", { detail: " + detail.dump() + " }));";
  webkit_downloads.evaluate_javascript(web_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_destination(void* download, gchar* suggested_name, gpointer /*data*/) {
  std::string folder = download_folder(configured_download_dir(), g_get_home_dir());
  std::string path;
  try {
    files::make_dirs(folder);
    path = unique_download_path(folder, safe_download_name(suggested_name ? suggested_name : ""));
  } catch (const std::exception& e) {
    g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
    tell_page(webkit_downloads.get_web_view(download), "qelvan-download-failed",
              {{"name", suggested_name ? suggested_name : ""}, {"error", e.what()}});
    return FALSE;
  }
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return FALSE;
  webkit_downloads.set_allow_overwrite(download, FALSE);
  webkit_downloads.set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(void* download, GError* error, gpointer /*data*/) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  tell_page(webkit_downloads.get_web_view(download), "qelvan-download-failed",
            {{"error", error != nullptr && error->message != nullptr ? error->message : ""}});
}

void on_finished(void* download, gpointer /*data*/) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey) != nullptr) return;
  const gchar* uri = webkit_downloads.get_destination(download);
  if (uri == nullptr) return;
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (path == nullptr) return;
  gchar* base = g_path_get_basename(path);
  tell_page(webkit_downloads.get_web_view(download), "qelvan-download", {{"path", path}, {"name", base}});
  g_free(base);
  g_free(path);
}

void on_download_started(void* /*context*/, void* download, gpointer /*data*/) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

template <typename F>
bool find(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

}  // namespace

bool attach_downloads(void* web_view) {
  // The window loaded the library already; RTLD_NOLOAD only finds that copy.
  void* webkit_library = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (webkit_library == nullptr || web_view == nullptr) return false;
  bool complete = find(webkit_library, "webkit_web_view_get_context", webkit_downloads.get_context) &&
                  find(webkit_library, "webkit_download_set_destination", webkit_downloads.set_destination) &&
                  find(webkit_library, "webkit_download_get_destination", webkit_downloads.get_destination) &&
                  find(webkit_library, "webkit_download_set_allow_overwrite", webkit_downloads.set_allow_overwrite) &&
                  find(webkit_library, "webkit_download_get_web_view", webkit_downloads.get_web_view);
  if (!complete) return false;
  find(webkit_library, "webkit_web_view_evaluate_javascript", webkit_downloads.evaluate_javascript);
  void* context = webkit_downloads.get_context(web_view);
  if (context == nullptr) return false;
  // One handler per context: the window has one web view, and so one context.
  static bool connected = false;
  if (!connected) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    connected = true;
  }
  return true;
}

}  // namespace qelvan
