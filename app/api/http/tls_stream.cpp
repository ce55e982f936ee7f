/*
 * Runs TLS over a non-blocking socket. When OpenSSL cannot finish a call, events_after turns its
 * error into the poll events it needs, and the caller either waits on them under a deadline or
 * passes them back. accept_tls waits in slices of at most 100 ms so that it can notice `running`
 * turning false. Reads return at once with the events to wait for, while writes wait themselves
 * under IO_TIMEOUT.
 */
#include "app/api/http/tls_stream.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>

#include "app/api/http/connection_limits.hpp"
#include "app/api/http/socket_io.hpp"

namespace qelvan::api {
namespace {

//! The socket events OpenSSL waits for after a call that returned `result`; 0 when the call
//! failed for good.
short events_after(SSL* ssl, int result) {
  // WANT_READ and WANT_WRITE name the events to poll for; any other outcome is final, and its
  // errors are cleared from the thread's OpenSSL queue.
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return POLLIN;
    case SSL_ERROR_WANT_WRITE:
      return POLLOUT;
    default:
      ERR_clear_error();
      return 0;
  }
}

bool wait_on(socket_t sock, short events, DeadlineStream::Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - DeadlineStream::Clock::now())
                    .count();
    // A deadline already passed gives one poll that does not wait.
    if (left < 0) left = 0;
    int ready = socket_io::poll_one(sock, events, static_cast<int>(left));
    // An interrupted poll is retried with the time recomputed from the deadline.
    if (ready < 0 && socket_io::interrupted()) continue;
    return ready > 0;
  }
}

}  // namespace

bool accept_tls(SSL* ssl, socket_t sock, DeadlineStream::Clock::time_point deadline,
                const std::function<bool()>& running) {
  for (;;) {
    int result = SSL_accept(ssl);
    if (result == 1) return true;
    short events = events_after(ssl, result);
    if (events == 0) return false;
    // In slices, so a switched-off listener drops handshakes still waiting.
    for (;;) {
      if (!running() || DeadlineStream::Clock::now() >= deadline) return false;
      // With the deadline 3 s away, each wait lasts at most 100 ms before running() and the
      // deadline are checked again.
      auto slice = std::min(deadline, DeadlineStream::Clock::now() + std::chrono::milliseconds(100));
      if (wait_on(sock, events, slice)) break;
    }
  }
}

long TlsStream::receive_now(char* buffer, size_t size, short& events) {
  // SSL_read takes an int length, so larger buffers are read at most INT_MAX bytes at a time.
  int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  int n = SSL_read(ssl_, buffer, chunk);
  if (n > 0) return n;
  // A clean TLS close from the peer reads as the end of the stream.
  if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) return 0;
  events = events_after(ssl_, n);
  // `events` is set only on the MUST_WAIT path, telling the caller what to poll for.
  return events == 0 ? -1 : MUST_WAIT;
}

// Bytes OpenSSL has already decrypted and buffered are invisible to poll on the socket.
bool TlsStream::holds_more() const { return SSL_pending(ssl_) > 0; }

ssize_t TlsStream::write(const char* ptr, size_t size) {
  if (size == 0) return 0;
  int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  // One deadline covers all the waits of this single write call.
  auto deadline = Clock::now() + IO_TIMEOUT;
  for (;;) {
    int n = SSL_write(ssl_, ptr, chunk);
    // A count below `chunk` can come back, since partial writes are enabled on the context.
    if (n > 0) return n;
    short events = events_after(ssl_, n);
    if (events == 0 || !wait_for(events, deadline)) return -1;
  }
}

}  // namespace qelvan::api
