// Permission requests in the GTK window. The deadline reminders need the Web Notifications
// permission; it is granted only when the request is for notifications and the page asking is
// the window's own (same scheme, host and port as the address it loaded). Everything else is
// refused, as WebKit would without a handler.
//
// WebKitGTK is loaded with dlopen by the window; the functions used here are looked up in the
// same library handle.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <string>

#include "app/window/page_origin.hpp"
#include "app/window/window_permissions.hpp"

namespace qelvan {
namespace {

struct PermissionApi {
  GType (*notification_request_type)();
  void (*allow)(void* request);
  void (*deny)(void* request);
  const gchar* (*get_uri)(void* web_view);
};

PermissionApi webkit_permissions{};

template <class Fn>
bool look_up(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(dlsym(library, name));
  return slot != nullptr;
}

gboolean on_permission_request(void* web_view, void* request, gpointer data) {
  const auto* own_url = static_cast<const std::string*>(data);
  const gchar* page = webkit_permissions.get_uri(web_view);
  bool notifications =
      G_TYPE_CHECK_INSTANCE_TYPE(request, webkit_permissions.notification_request_type());
  bool own_page = page != nullptr && same_origin(page, *own_url);
  auto log = spdlog::get("QELVAN");
  if (notifications && own_page) {
    webkit_permissions.allow(request);
    if (log) log->info("已允许本程序页面发送桌面通知");
  } else {
    webkit_permissions.deny(request);
    if (log) {
      log->info("已拒绝页面权限请求：{}（{}）", G_OBJECT_TYPE_NAME(request),
                page != nullptr ? page : "");
    }
  }
  return TRUE;
}

void forget_url(gpointer data, GClosure* /*closure*/) { delete static_cast<std::string*>(data); }

}  // namespace

bool attach_permissions(void* web_view, const std::string& own_url) {
  // The window loaded the library already; RTLD_NOLOAD only finds that copy.
  void* library = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr || web_view == nullptr) return false;
  bool found = look_up(library, "webkit_notification_permission_request_get_type",
                       webkit_permissions.notification_request_type) &&
               look_up(library, "webkit_permission_request_allow", webkit_permissions.allow) &&
               look_up(library, "webkit_permission_request_deny", webkit_permissions.deny) &&
               look_up(library, "webkit_web_view_get_uri", webkit_permissions.get_uri);
  if (!found) return false;
  g_signal_connect_data(web_view, "permission-request", G_CALLBACK(on_permission_request),
                        new std::string(own_url), forget_url, GConnectFlags(0));
  return true;
}

}  // namespace qelvan
