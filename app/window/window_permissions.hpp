// Page permissions in the desktop window: desktop notifications are granted to the window's own
// page (the address it loaded) and every other request, or a request from any other page, is
// refused.
#pragma once

#include <string>

namespace qelvan {

//! Answers the permission requests of `web_view` (a WebKitWebView* of the WebKitGTK library the
//! window has already loaded), whose own page is `own_url`. Returns false when a needed function
//! is missing; WebKit then refuses every request itself.
bool attach_permissions(void* web_view, const std::string& own_url);

}  // namespace qelvan
