// The API test suite once more over the team listener: built into `lan_api_tests` (with
// QELVAN_API_TESTS_OVER_TLS), the API fixture switches the listener on for every server it
// starts and sends each request over HTTPS from the office namespace, checking the server's
// certificate by the fingerprint the settings page shows.
#pragma once

#include <httplib.h>

#include <string>

#include "api_fixture.hpp"

namespace qelvan::api::testing::tls_transport {

//! Switches the listener of `app` on (a free port, the generated certificate).
void attach(App& app, const Layout& layout);

//! The request of ApiTest::send, over HTTPS to the attached listener.
Answer send(const std::string& method, const std::string& path, const std::string& body,
            const std::string& content_type, const httplib::Headers& headers);

}  // namespace qelvan::api::testing::tls_transport
