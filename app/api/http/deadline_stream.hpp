// A connection's byte stream for the HTTP server, with deadlines: a request's headers must
// arrive within HEADER_DEADLINE, its body at MIN_BODY_BYTES_PER_SECOND after BODY_GRACE, and
// no single read or write waits longer than IO_TIMEOUT. A read past its deadline fails, which
// ends the request and the connection.
#pragma once

#include <httplib.h>

#include <array>
#include <chrono>
#include <functional>

namespace qelvan::api {

class DeadlineStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DeadlineStream(socket_t sock) : sock_(sock) {}
  ~DeadlineStream() override = default;

  //! Waits up to `idle` for the first byte of a next request; false when none comes, the peer
  //! closed, or `keep_waiting` turns false (checked a few times a second).
  bool wait_for_request(std::chrono::milliseconds idle, const std::function<bool()>& keep_waiting);
  //! Starts the clock of a new request: its headers are due within HEADER_DEADLINE.
  void start_request();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 protected:
  //! What `receive_now` answers when nothing can be read before the socket is ready for the
  //! events it names.
  static constexpr long MUST_WAIT = -2;

  //! One receive that never waits: the byte count, 0 at the end of the stream, -1 on failure,
  //! or MUST_WAIT with the socket events to wait for in `events`.
  virtual long receive_now(char* buffer, size_t size, short& events);
  //! True when the stream holds bytes beyond its buffer that the socket does not show (a TLS
  //! record already decrypted).
  virtual bool holds_more() const { return false; }
  //! Waits for `events` on the socket until `deadline`; true when they came.
  bool wait_for(short events, Clock::time_point deadline) const;

  socket_t sock_;

 private:
  //! The moment by which the next byte must have arrived.
  Clock::time_point read_deadline() const;
  //! Notes bytes handed to the server: the blank line after the headers starts the body.
  void track(const char* data, size_t size);
  //! Fills the buffer; false on time-out, error or end of stream.
  bool fill();

  // One receive fills up to 64 KiB, which the server then takes in its own 4 KiB reads: a
  // large upload costs a sixteenth of the system calls.
  std::array<char, 64 * 1024> buffer_{};
  size_t begin_ = 0, end_ = 0;
  bool in_body_ = false;
  Clock::time_point request_start_{};
  Clock::time_point body_start_{};
  size_t body_bytes_ = 0;
  //! The last bytes of the headers handed out, to find the blank line that ends them.
  unsigned tail_ = 0;
};

}  // namespace qelvan::api
