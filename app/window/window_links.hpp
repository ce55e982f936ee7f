// Links in the desktop window: the window only ever shows the program's own pages. Addresses of
// anyone else open in the user's default browser (web and mail addresses) or not at all.
#pragma once

#include <string>

namespace qelvan {

//! Watches the navigations and new-window requests of `web_view` (the platform's web view),
//! whose own page is `own_url`. Returns false when the web view refused the handlers.
bool attach_link_policy(void* web_view, const std::string& own_url);

}  // namespace qelvan
