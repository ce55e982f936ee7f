#include "app/api/http/server_config.hpp"

#include <httplib.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include "app/api/http/connection_limits.hpp"
#include "app/api/http/growing_pool.hpp"

namespace qelvan::api {

void configure_server(httplib::Server& server) {
  server.new_task_queue = [] { return new GrowingPool(MAX_WORKERS); };
  server.set_read_timeout(IO_TIMEOUT);
  server.set_write_timeout(IO_TIMEOUT);
  server.set_keep_alive_timeout(KEEP_ALIVE_IDLE.count());
  // The page's connections are kept for more than httplib's default of 5 requests.
  server.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
  // No Nagle delay on answers (header and body are two writes); set on the listening socket
  // here and on each accepted one in connection_server.cpp.
  server.set_tcp_nodelay(true);
  // Only the address may be reused (a restart right after a crash); never the port by a
  // second server, which SO_REUSEPORT would allow.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    // On Windows SO_REUSEADDR would let another process bind the same port; the exclusive
    // option refuses every second listener instead.
    ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
#else
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  });
}

}  // namespace qelvan::api
