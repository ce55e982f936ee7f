/*
 * Reads a connection through its own buffer and times every wait: until the headers end, reads are
 * due HEADER_DEADLINE after start_request; after that, the body's deadline grows with each byte
 * received. Any single wait is also capped at IO_TIMEOUT. The server calls wait_for_request and
 * start_request before each request's reads, so every request's timing starts fresh.
 */
#include "app/api/http/deadline_stream.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/api/http/connection_limits.hpp"
#include "app/api/http/socket_io.hpp"

namespace qelvan::api {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

//! Waits for `events` on `sock` until `deadline`; true when they came.
bool wait_until(socket_t sock, short events, DeadlineStream::Clock::time_point deadline) {
  // The time left is recomputed on each pass, so retrying after an interrupted poll never extends
  // the deadline; a past deadline becomes 0, which only checks for readiness.
  for (;;) {
    auto left = duration_cast<milliseconds>(deadline - DeadlineStream::Clock::now()).count();
    if (left < 0) left = 0;
    int ready = socket_io::poll_one(sock, events, static_cast<int>(left));
    if (ready < 0 && socket_io::interrupted()) continue;
    return ready > 0;
  }
}

// For any other address family, `ip` becomes empty and `port` is left unchanged.
void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

bool DeadlineStream::wait_for(short events, Clock::time_point deadline) const {
  return wait_until(sock_, events, deadline);
}

bool DeadlineStream::wait_for_request(milliseconds idle, const std::function<bool()>& keep_waiting) {
  // Bytes already buffered mean the next request has started arriving, so there is nothing to wait
  // for.
  if (begin_ < end_ || holds_more()) return true;
  auto deadline = Clock::now() + idle;
  while (keep_waiting()) {
    // Waits in slices of at most 100 ms so that `keep_waiting` is checked often; a 5 s idle limit
    // is about 50 slices.
    auto slice = std::min(deadline, Clock::now() + milliseconds(100));
    if (wait_until(sock_, POLLIN, slice)) return true;
    if (Clock::now() >= deadline) return false;
  }
  return false;
}

void DeadlineStream::start_request() {
  request_start_ = Clock::now();
  in_body_ = false;
  body_bytes_ = 0;
  tail_ = 0;
}

DeadlineStream::Clock::time_point DeadlineStream::read_deadline() const {
  Clock::time_point due;
  if (!in_body_) {
    due = request_start_ + HEADER_DEADLINE;
  } else {
    // Each further byte earns the time it takes at the minimum rate.
    auto earned = milliseconds(body_bytes_ * 1000 / MIN_BODY_BYTES_PER_SECOND);
    due = body_start_ + BODY_GRACE + earned;
  }
  // However late the body is allowed to be, one wait never lasts longer than IO_TIMEOUT.
  return std::min(due, Clock::now() + IO_TIMEOUT);
}

void DeadlineStream::track(const char* data, size_t size) {
  if (in_body_) {
    body_bytes_ += size;
    return;
  }
  for (size_t i = 0; i < size; ++i) {
    // `tail_` holds the most recent header bytes in its low bits; start_request clears it so the
    // previous request's bytes never combine with this one's.
    tail_ = (tail_ << 8) | static_cast<unsigned char>(data[i]);
    // "\r\n\r\n" or a bare "\n\n" ends the headers.
    if (tail_ == 0x0D0A0D0Au || (tail_ & 0xFFFFu) == 0x0A0Au) {
      in_body_ = true;
      body_start_ = Clock::now();
      // Bytes of this chunk after the terminator already count as body: in a 100-byte chunk whose
      // headers end at index 59, 40 bytes are counted.
      body_bytes_ = size - i - 1;
      return;
    }
  }
}

long DeadlineStream::receive_now(char* buffer, size_t size, short& events) {
  for (;;) {
    long n = socket_io::receive(sock_, buffer, size, true);
    if (n < 0 && socket_io::interrupted()) continue;
    if (n < 0 && socket_io::would_block()) {
      events = POLLIN;
      // MUST_WAIT is kept apart from 0 (peer closed) and from errors, which both end the read in
      // fill.
      return MUST_WAIT;
    }
    return n;
  }
}

bool DeadlineStream::fill() {
  // Bytes already waiting are taken at once; only an empty socket is waited for, under the
  // deadline.
  for (;;) {
    short events = 0;
    long n = receive_now(buffer_.data(), buffer_.size(), events);
    if (n == MUST_WAIT) {
      if (!wait_until(sock_, events, read_deadline())) return false;
      continue;
    }
    if (n <= 0) return false;
    begin_ = 0;
    end_ = static_cast<size_t>(n);
    return true;
  }
}

bool DeadlineStream::is_readable() const {
  return begin_ < end_ || holds_more() || wait_until(sock_, POLLIN, read_deadline());
}

bool DeadlineStream::is_writable() const {
  return wait_until(sock_, POLLOUT, Clock::now() + IO_TIMEOUT);
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
  // The buffer is refilled only when it is empty, so `track` sees the bytes in exactly the order
  // they are handed out.
  if (begin_ == end_ && !fill()) return -1;
  size_t n = std::min(size, end_ - begin_);
  std::memcpy(ptr, buffer_.data() + begin_, n);
  begin_ += n;
  track(ptr, n);
  return static_cast<ssize_t>(n);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
  // A single send follows, so the count returned may be less than `size`.
  if (!is_writable()) return -1;
  for (;;) {
    long n = socket_io::send_bytes(sock_, ptr, size);
    if (n < 0 && socket_io::interrupted()) continue;
    return n;
  }
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    address_of(addr, ip, port);
  }
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    address_of(addr, ip, port);
  }
}

}  // namespace qelvan::api
