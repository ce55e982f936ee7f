// Windows: finding the installed WebView2 runtime and starting its environment, without the
// SDK's loader library. The runtime registers its version under EdgeUpdate's client key for
// the WebView2 runtime, per machine or per user; its client library EmbeddedBrowserWebView.dll
// lies in the version folder and creates the environment.
#pragma once

#ifdef _WIN32

#include <optional>
#include <string>

#include "app/window/webview2_abi.hpp"

namespace qelvan::webview2 {

//! The client library of the installed runtime: per machine first, then per user. Nothing when
//! no runtime is registered or its library is not where the registration says; `why` then
//! tells which places were looked at (for the error box's technical line).
std::optional<std::wstring> find_runtime_library(std::string& why);

//! Loads `library` and asks it to create an environment whose user data (profile, cache)
//! lives in `user_data_folder`; `handler` is called on this thread's message loop. An empty
//! string on success, else what failed.
std::string start_environment(const std::wstring& library, const std::wstring& user_data_folder,
                              EnvironmentCompletedHandler* handler);

//! "HRESULT 0x80070002" and the system's text for it, for error lines.
std::string describe_hresult(HRESULT result);

}  // namespace qelvan::webview2

#endif  // _WIN32
