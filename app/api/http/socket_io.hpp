// The few socket calls of the connection loop that differ between POSIX and Winsock: waiting
// on one socket, a receive that does not wait, a send that never raises SIGPIPE, half-close,
// close and TCP_NODELAY. httplib.h brings each system's socket headers and `socket_t`.
#pragma once

#include <httplib.h>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstddef>

namespace qelvan::api::socket_io {

//! Waits up to `timeout_ms` for `events` (POLLIN, POLLOUT); >0 when they came, 0 on time-out.
inline int poll_one(socket_t sock, short events, int timeout_ms) {
#ifdef _WIN32
  WSAPOLLFD fd{sock, events, 0};
  return ::WSAPoll(&fd, 1, timeout_ms);
#else
  pollfd fd{sock, events, 0};
  return ::poll(&fd, 1, timeout_ms);
#endif
}

//! The last call was interrupted by a signal and may be repeated.
inline bool interrupted() {
#ifdef _WIN32
  return ::WSAGetLastError() == WSAEINTR;
#else
  return errno == EINTR;
#endif
}

//! The last receive found nothing waiting.
inline bool would_block() {
#ifdef _WIN32
  return ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
  return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

//! One receive; with `dont_wait` an empty socket fails at once with would_block().
inline long receive(socket_t sock, char* buffer, std::size_t size, bool dont_wait) {
#ifdef _WIN32
  // Winsock has no per-call non-blocking flag: a socket with nothing to read (no bytes and no
  // end of stream) is reported as would-block before recv could wait.
  if (dont_wait && poll_one(sock, POLLIN, 0) == 0) {
    ::WSASetLastError(WSAEWOULDBLOCK);
    return -1;
  }
  return ::recv(sock, buffer, static_cast<int>(size), 0);
#else
  return ::recv(sock, buffer, size, dont_wait ? MSG_DONTWAIT : 0);
#endif
}

//! One send; a peer that has gone away is an error, never a signal.
inline long send_bytes(socket_t sock, const char* data, std::size_t size) {
#ifdef _WIN32
  return ::send(sock, data, static_cast<int>(size), 0);
#else
  return ::send(sock, data, size, MSG_NOSIGNAL);
#endif
}

inline void shutdown_sending(socket_t sock) {
#ifdef _WIN32
  ::shutdown(sock, SD_SEND);
#else
  ::shutdown(sock, SHUT_WR);
#endif
}

inline void close_socket(socket_t sock) {
#ifdef _WIN32
  ::closesocket(sock);
#else
  ::close(sock);
#endif
}

//! Makes every call on `sock` return at once instead of waiting (the TLS connections, whose
//! reads and writes wait through poll under their deadlines).
inline bool set_non_blocking(socket_t sock) {
#ifdef _WIN32
  u_long yes = 1;
  return ::ioctlsocket(sock, FIONBIO, &yes) == 0;
#else
  int flags = ::fcntl(sock, F_GETFL, 0);
  return flags >= 0 && ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

//! The first waiting byte without taking it: >0 when `byte` holds it, 0 at the end of the
//! stream, <0 on failure or when nothing is waiting.
inline long peek_byte(socket_t sock, unsigned char& byte) {
  char c = 0;
#ifdef _WIN32
  long n = ::recv(sock, &c, 1, MSG_PEEK);
#else
  long n = ::recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
#endif
  byte = static_cast<unsigned char>(c);
  return n;
}

inline void set_no_delay(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace qelvan::api::socket_io
