// Links in the Windows window (see window_links.hpp). A navigation away from the program's own
// address is cancelled before it starts, and a page's request for a new window never makes
// one; either way a web or mail address goes to the default browser through the shell.
#include <windows.h>
#include <shellapi.h>

#include <spdlog/spdlog.h>

#include <string>

#include "app/window/page_origin.hpp"
#include "app/window/webview2_handler.hpp"
#include "app/window/window_links.hpp"
#include "guard/wide_path.hpp"

namespace qelvan {
namespace {

using namespace webview2;

// True when the navigation may go on in the window.
bool follow_link(const std::wstring& uri, const std::string& own_url) {
  std::string text = guard::win::narrow(uri);
  LinkAction action = link_action(text, own_url);
  if (action == LinkAction::kStay) return true;
  auto log = spdlog::get("QELVAN");
  if (action == LinkAction::kOpenInBrowser) {
    auto opened = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", uri.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (log) {
      if (opened > 32) {
        log->info("已在默认浏览器中打开：{}", text);
      } else {
        log->warn("无法在默认浏览器中打开：{}（错误 {}）", text, static_cast<long long>(opened));
      }
    }
  } else if (log) {
    log->info("已拒绝打开地址：{}", text);
  }
  return false;
}

}  // namespace

bool attach_link_policy(void* web_view_pointer, const std::string& own_url) {
  auto* web_view = static_cast<WebView*>(web_view_pointer);
  if (web_view == nullptr) return false;
  auto* navigation = make_handler<NavigationStartingHandler, WebView*, NavigationStartingArgs*>(
      kIidNavigationStartingHandler, [own_url](WebView*, NavigationStartingArgs* args) {
        LPWSTR uri = nullptr;
        args->vtbl->get_Uri(args, &uri);
        if (!follow_link(take_co_string(uri), own_url)) args->vtbl->put_Cancel(args, TRUE);
        return S_OK;
      });
  auto* new_window = make_handler<NewWindowRequestedHandler, WebView*, NewWindowRequestedArgs*>(
      kIidNewWindowRequestedHandler, [own_url](WebView*, NewWindowRequestedArgs* args) {
        LPWSTR uri = nullptr;
        args->vtbl->get_Uri(args, &uri);
        // The window makes no second window: another address goes to the default browser, and
        // one of the program's own pages stays unopened rather than outside its session.
        follow_link(take_co_string(uri), own_url);
        args->vtbl->put_Handled(args, TRUE);
        return S_OK;
      });
  EventToken token{};
  HRESULT first = web_view->vtbl->add_NavigationStarting(web_view, navigation, &token);
  HRESULT second = web_view->vtbl->add_NewWindowRequested(web_view, new_window, &token);
  navigation->vtbl->unknown.Release(navigation);
  new_window->vtbl->unknown.Release(new_window);
  return SUCCEEDED(first) && SUCCEEDED(second);
}

}  // namespace qelvan
