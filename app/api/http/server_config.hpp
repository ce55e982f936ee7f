// The HTTP server's connection settings: time-outs, keep-alive, the worker pool and the
// listening socket's options.
#pragma once

namespace httplib {
class Server;
}

namespace qelvan::api {

//! Applies the settings of `connection_limits.hpp` to `server`.
void configure_server(httplib::Server& server);

}  // namespace qelvan::api
