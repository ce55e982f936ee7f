// The headers every answer of the team listener carries: the page may run only its own
// scripts (no inline script, no eval), may not be framed, sends no referrer, is never
// sniffed, and browsers keep to https for the address.
#pragma once

#include <httplib.h>

namespace qelvan::api {

//! Element Plus sets inline style attributes, hence 'unsafe-inline' for styles only; the
//! spreadsheet worker and saved files use blob: addresses, ECharts and icons data: images.
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; worker-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

inline httplib::Headers network_security_headers() {
  return {
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", CONTENT_SECURITY_POLICY},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Strict-Transport-Security", "max-age=31536000"},
  };
}

}  // namespace qelvan::api
