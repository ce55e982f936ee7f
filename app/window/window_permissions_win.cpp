// Permission requests in the Windows window. The deadline reminders need the Web Notifications
// permission; it is granted only when the request is for notifications and comes from the
// window's own page (same scheme, host and port as the address it loaded). Every other request
// is refused outright, so WebView2 never asks the user about it.
#include <windows.h>

#include <spdlog/spdlog.h>

#include <string>

#include "app/window/page_origin.hpp"
#include "app/window/webview2_handler.hpp"
#include "app/window/window_permissions.hpp"
#include "guard/wide_path.hpp"

namespace qelvan {

using namespace webview2;

bool attach_permissions(void* web_view_pointer, const std::string& own_url) {
  auto* web_view = static_cast<WebView*>(web_view_pointer);
  if (web_view == nullptr) return false;
  auto* handler = make_handler<PermissionRequestedHandler, WebView*, PermissionRequestedArgs*>(
      kIidPermissionRequestedHandler, [own_url](WebView*, PermissionRequestedArgs* args) {
        LPWSTR uri_raw = nullptr;
        args->vtbl->get_Uri(args, &uri_raw);
        std::string page = guard::win::narrow(take_co_string(uri_raw));
        int kind = kPermissionUnknown;
        args->vtbl->get_PermissionKind(args, &kind);
        bool allowed = kind == kPermissionNotifications && same_origin(page, own_url);
        args->vtbl->put_State(args, allowed ? kPermissionAllow : kPermissionDeny);
        if (auto log = spdlog::get("QELVAN")) {
          if (allowed) {
            log->info("已允许本程序页面发送桌面通知");
          } else {
            log->info("已拒绝页面权限请求：权限类别 {}（{}）", kind, page);
          }
        }
        return S_OK;
      });
  EventToken token{};
  HRESULT added = web_view->vtbl->add_PermissionRequested(web_view, handler, &token);
  handler->vtbl->unknown.Release(handler);
  return SUCCEEDED(added);
}

}  // namespace qelvan
