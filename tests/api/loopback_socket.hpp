// One raw TCP connection to 127.0.0.1, for tests that must write a request byte by byte or
// read what comes back before an answer is whole. It goes through the connection loop's own
// socket calls (app/api/http/socket_io.hpp), so the same test runs over POSIX sockets and
// Winsock; httplib.h brings each system's headers and starts Winsock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/api/http/socket_io.hpp"

namespace qelvan::api::testing {

class LoopbackSocket {
 public:
  explicit LoopbackSocket(int port) : sock_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (sock_ == INVALID_SOCKET) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~LoopbackSocket() { close(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  LoopbackSocket(LoopbackSocket&& other) noexcept
      : sock_(other.sock_), connected_(other.connected_) {
    other.sock_ = INVALID_SOCKET;
    other.connected_ = false;
  }

  bool connected() const { return connected_; }

  //! Sends all of `bytes`; false when the connection failed on the way.
  bool send_all(std::string_view bytes) {
    std::size_t sent = 0;
    while (connected_ && sent < bytes.size()) {
      long n = socket_io::send_bytes(sock_, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return connected_;
  }

  //! One receive into `buffer`: the bytes read, 0 at the end of the stream, <0 on error.
  long receive(char* buffer, std::size_t size) {
    return connected_ ? socket_io::receive(sock_, buffer, size, false) : -1;
  }

  //! Waits up to `wait_ms` for something to read (or the end of the stream).
  bool readable(int wait_ms) { return connected_ && socket_io::poll_one(sock_, POLLIN, wait_ms) > 0; }

  //! Everything the server sends until it closes the connection.
  std::string receive_to_end() {
    std::string got;
    char buffer[4096];
    long n;
    while ((n = receive(buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }

  void close() {
    if (sock_ != INVALID_SOCKET) socket_io::close_socket(sock_);
    sock_ = INVALID_SOCKET;
    connected_ = false;
  }

 private:
  socket_t sock_;
  bool connected_ = false;
};

}  // namespace qelvan::api::testing
