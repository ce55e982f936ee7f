// Downloads in the Windows window. The page fetches a file with its session header and hands
// the bytes to the web view as a download (a blob link); WebView2 then announces it with
// DownloadStarting. The answer is the user's Downloads folder (the known folder, wherever the
// user moved it), under the page's file name, with " (1)", " (2)" … added instead of
// overwriting, and without the browser's own download bar. When the file is written the page
// gets a `qelvan-download` event naming the saved path (or `qelvan-download-failed`), as in
// the Linux window.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/platform/files.hpp"
#include "app/window/download_names.hpp"
#include "app/window/webview2_handler.hpp"
#include "app/window/window_downloads.hpp"
#include "guard/wide_path.hpp"

namespace qelvan {
namespace {

using namespace webview2;

std::string downloads_folder() {
  PWSTR known = nullptr;
  std::string configured;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &known)) && known != nullptr) {
    configured = guard::win::narrow(known);
  }
  CoTaskMemFree(known);
  std::string home;
  if (const char* profile = std::getenv("USERPROFILE")) home = profile;
  return download_folder(configured, home);
}

std::string native_separators(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string file_name_of(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void tell_page(WebView* web_view, const std::string& event, const nlohmann::json& detail) {
  std::string script = "window.dispatchEvent(new CustomEvent(" + nlohmann::json(event).dump() +
                       ", { detail: " + detail.dump() + " }));";
  web_view->vtbl->ExecuteScript(web_view, guard::win::widen(script).c_str(), nullptr);
}

// Tells the page once the file is complete or has failed; the operation is held until then.
void follow(WebView* web_view, DownloadOperation* operation, const std::string& path) {
  operation->vtbl->unknown.AddRef(operation);
  web_view->vtbl->unknown.AddRef(web_view);
  auto* handler = make_handler<DownloadStateChangedHandler, DownloadOperation*, IUnknown*>(
      kIidDownloadStateChangedHandler,
      [web_view, path, done = false](DownloadOperation* sender, IUnknown*) mutable {
        int state = kDownloadInProgress;
        if (done || FAILED(sender->vtbl->get_State(sender, &state)) || state == kDownloadInProgress) {
          return S_OK;
        }
        done = true;
        if (state == kDownloadCompleted) {
          tell_page(web_view, "qelvan-download", {{"path", path}, {"name", file_name_of(path)}});
        } else {
          int reason = 0;
          sender->vtbl->get_InterruptReason(sender, &reason);
          tell_page(web_view, "qelvan-download-failed",
                    {{"name", file_name_of(path)}, {"error", "下载中断（原因代码 " + std::to_string(reason) + "）"}});
        }
        sender->vtbl->unknown.Release(sender);
        web_view->vtbl->unknown.Release(web_view);
        return S_OK;
      });
  EventToken token{};
  HRESULT added = operation->vtbl->add_StateChanged(operation, handler, &token);
  handler->vtbl->unknown.Release(handler);
  if (FAILED(added)) {
    operation->vtbl->unknown.Release(operation);
    web_view->vtbl->unknown.Release(web_view);
  }
}

HRESULT on_download_starting(WebView* web_view, DownloadStartingArgs* args) {
  LPWSTR proposed_raw = nullptr;
  args->vtbl->get_ResultFilePath(args, &proposed_raw);
  std::string suggested = file_name_of(guard::win::narrow(take_co_string(proposed_raw)));
  std::string path;
  try {
    std::string folder = downloads_folder();
    files::make_dirs(folder);
    path = native_separators(unique_download_path(folder, safe_download_name(suggested)));
  } catch (const std::exception& e) {
    args->vtbl->put_Cancel(args, TRUE);
    tell_page(web_view, "qelvan-download-failed", {{"name", suggested}, {"error", e.what()}});
    return S_OK;
  }
  args->vtbl->put_ResultFilePath(args, guard::win::widen(path).c_str());
  // The page shows where the file went; the browser's own download bubble would repeat it.
  args->vtbl->put_Handled(args, TRUE);
  ComRef<DownloadOperation> operation;
  if (SUCCEEDED(args->vtbl->get_DownloadOperation(args, operation.put())) && operation) {
    follow(web_view, operation.get(), path);
  }
  return S_OK;
}

}  // namespace

bool attach_downloads(void* web_view_pointer) {
  auto* web_view = static_cast<WebView*>(web_view_pointer);
  if (web_view == nullptr) return false;
  // DownloadStarting belongs to ICoreWebView2_4; older runtimes keep their own download bar.
  ComRef<WebView> web_view4;
  if (FAILED(web_view->vtbl->unknown.QueryInterface(web_view, kIidWebView4,
                                                    reinterpret_cast<void**>(web_view4.put()))) ||
      !web_view4) {
    return false;
  }
  auto* handler = make_handler<DownloadStartingHandler, WebView*, DownloadStartingArgs*>(
      kIidDownloadStartingHandler, &on_download_starting);
  EventToken token{};
  HRESULT added = web_view4->vtbl->add_DownloadStarting(web_view4.get(), handler, &token);
  handler->vtbl->unknown.Release(handler);
  return SUCCEEDED(added);
}

}  // namespace qelvan
