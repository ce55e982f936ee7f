// Telling the window's own page from any other: same scheme, host and port as the address the
// window loaded. Used to grant page permissions (desktop notifications) to our page only.
#pragma once

#include <string_view>

namespace qelvan {

//! True when `page_uri` has the same origin (scheme, host, port) as `own_url`; false for
//! anything unreadable.
bool same_origin(std::string_view page_uri, std::string_view own_url);

}  // namespace qelvan
