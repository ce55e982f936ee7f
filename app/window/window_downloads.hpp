// Downloads in the desktop window: WebKit's download requests are saved into the user's
// download folder under the name the page gave, never over an existing file, and the page is
// told where the file went.
#pragma once

namespace qelvan {

//! Handles the downloads of `web_view` (a WebKitWebView* of the WebKitGTK library the window
//! has already loaded). Returns false when a needed function is missing; the window then
//! still works, without saving downloads.
bool attach_downloads(void* web_view);

}  // namespace qelvan
