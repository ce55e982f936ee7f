#include "app/api/server_config.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include "app/api/connection_limits.hpp"
#include "app/api/growing_pool.hpp"

namespace qelvan::api {

void configure_server(httplib::Server& server) {
  server.new_task_queue = [] { return new GrowingPool(MAX_WORKERS); };
  server.set_read_timeout(IO_TIMEOUT);
  server.set_write_timeout(IO_TIMEOUT);
  server.set_keep_alive_timeout(KEEP_ALIVE_IDLE.count());
  // Only the address may be reused (a restart right after a crash); never the port by a
  // second server, which SO_REUSEPORT would allow.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

}  // namespace qelvan::api
