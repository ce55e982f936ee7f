// The HTTP server with our own connection handling: each connection is read through a stream
// that enforces a deadline for the request headers and a minimum body rate, idle keep-alive
// connections are closed, and a connection is closed gracefully so its last answer arrives.
#pragma once

#include <httplib.h>

namespace qelvan::api {

class DeadlineStream;

class ConnectionServer : public httplib::Server {
 public:
  //! Raises the listening socket's backlog once `bind_to_port` has opened it.
  void widen_backlog();

 protected:
  bool process_and_close_socket(socket_t sock) override;
  //! Serves the requests of one connection through `stream` until it closes, falls idle, has
  //! served its number or the server stops; false when the last one failed.
  bool serve_requests(DeadlineStream& stream);
  //! Closes without losing the last answer (see connection_server.cpp).
  static void close_gracefully(socket_t sock);
};

//! Asks that the connection of the request being handled on this thread closes after its
//! answer (its body was left unread, so what follows on it is no request).
void close_connection_after_reply();

//! Asks that the memory freed by the request being handled on this thread is given back to the
//! system once its answer has been sent: for requests whose answer or work was large (a
//! download, a whole-ledger computation), whose freed memory glibc would otherwise keep in its
//! per-thread arenas for good.
void release_memory_after_reply();

}  // namespace qelvan::api
