// Telling the window's own page from any other: same scheme, host and port as the address the
// window loaded. Used to grant page permissions (desktop notifications) to our page only.
#pragma once

#include <string_view>

namespace qelvan {

//! True when `page_uri` has the same origin (scheme, host, port) as `own_url`; false for
//! anything unreadable.
bool same_origin(std::string_view page_uri, std::string_view own_url);

//! Where a navigation of the window goes: it stays for the window's own pages (and blobs and
//! the blank page they make), opens in the default browser for web and mail addresses of
//! anyone else, and is refused for everything else (files, other programs' schemes), which a
//! click must never start.
enum class LinkAction { kStay, kOpenInBrowser, kRefuse };
LinkAction link_action(std::string_view uri, std::string_view own_url);

}  // namespace qelvan
