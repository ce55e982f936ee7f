#include "app/api/http/connection_server.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/api/http/connection_limits.hpp"
#include "app/api/http/deadline_stream.hpp"
#include "app/api/http/socket_io.hpp"

namespace qelvan::api {
namespace {

thread_local bool close_requested = false;
thread_local bool release_requested = false;

//! Hands the free pages of every malloc arena back to the system (glibc keeps them otherwise).
void release_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

//! Closes without losing the last answer: our side is shut for sending, then whatever the
//! client still sends (an unread body, say) is read and dropped until it closes too or LINGER
//! passes. Closing with unread data at once would reset the connection, and a reset can
//! destroy the answer before the client has read it.
void linger_close(socket_t sock) {
  socket_io::shutdown_sending(sock);
  auto deadline = DeadlineStream::Clock::now() + LINGER;
  char sink[16 * 1024];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - DeadlineStream::Clock::now())
                    .count();
    if (left <= 0) break;
    if (socket_io::poll_one(sock, POLLIN, static_cast<int>(left)) <= 0) break;
    if (socket_io::receive(sock, sink, sizeof sink, false) <= 0) break;
  }
  socket_io::close_socket(sock);
}

}  // namespace

void close_connection_after_reply() {
  close_requested = true;
}

void release_memory_after_reply() {
  release_requested = true;
}

void ConnectionServer::widen_backlog() {
  socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) ::listen(sock, LISTEN_BACKLOG);
}

void ConnectionServer::close_gracefully(socket_t sock) { linger_close(sock); }

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  // The header and the body of an answer are two writes; without this the second waits for
  // the client's delayed acknowledgement (~40 ms on every request of the page).
  socket_io::set_no_delay(sock);
  DeadlineStream stream(sock);
  bool ok = serve_requests(stream);
  linger_close(sock);
  return ok;
}

bool ConnectionServer::serve_requests(DeadlineStream& stream) {
  auto running = [this] { return svr_sock_ != INVALID_SOCKET; };
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::seconds(keep_alive_timeout_sec_));
  bool ok = false;
  for (size_t served = 0; served < keep_alive_max_count_; ++served) {
    if (!stream.wait_for_request(idle, running)) break;
    stream.start_request();
    close_requested = false;
    release_requested = false;
    bool closed = false;
    bool last = served + 1 == keep_alive_max_count_;
    try {
      ok = process_request(stream, last, closed, nullptr);
    } catch (...) {
      // process_request answers a handler's failure itself; anything escaping it ends only
      // this connection, never the worker.
      ok = false;
    }
    // The answer is sent and the request's response and buffers are gone by now.
    if (release_requested) {
      release_requested = false;
      release_free_memory();
    }
    if (!ok || closed || close_requested) break;
  }
  close_requested = false;
  return ok;
}

}  // namespace qelvan::api
