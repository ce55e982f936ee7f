// Windows form of the loopback helpers of the start-up sequence (Winsock).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "app/platform/net.hpp"

namespace qelvan {
namespace {

// Winsock is started once for the process before its first socket; the library that serves
// the API starts it too, and a second start-up only counts up.
void start_winsock() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup() failed");
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

struct Socket {
  SOCKET handle;
  explicit Socket(SOCKET s) : handle(s) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (handle != INVALID_SOCKET) ::closesocket(handle);
  }
};

}  // namespace

int find_free_port() {
  start_winsock();
  Socket sock(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (sock.handle == INVALID_SOCKET) throw std::runtime_error("socket() failed");
  sockaddr_in address = loopback(0);
  int length = sizeof address;
  if (::bind(sock.handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(sock.handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  return ntohs(address.sin_port);
}

bool try_connect(int port, std::chrono::milliseconds timeout) {
  start_winsock();
  Socket sock(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (sock.handle == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  ::ioctlsocket(sock.handle, FIONBIO, &non_blocking);
  sockaddr_in address = loopback(port);
  if (::connect(sock.handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
  // A refused connection shows as POLLERR/POLLHUP, an accepted one as POLLOUT.
  WSAPOLLFD waiter{sock.handle, POLLOUT, 0};
  if (::WSAPoll(&waiter, 1, static_cast<int>(timeout.count())) != 1) return false;
  if ((waiter.revents & POLLOUT) == 0) return false;
  int error = 0;
  int length = sizeof error;
  return ::getsockopt(sock.handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                      &length) == 0 &&
         error == 0;
}

}  // namespace qelvan
