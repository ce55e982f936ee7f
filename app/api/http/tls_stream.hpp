// A connection's stream over TLS, with the same deadlines as DeadlineStream: the socket is
// non-blocking, and every read and write that OpenSSL cannot finish at once waits in poll for
// what it needs (a TLS read may need to write, and a write to read) under the deadline.
#pragma once

#include "app/api/http/deadline_stream.hpp"

typedef struct ssl_st SSL;

namespace qelvan::api {

class TlsStream : public DeadlineStream {
 public:
  //! `ssl` has completed its handshake on `sock`; the stream does not own either.
  TlsStream(socket_t sock, SSL* ssl) : DeadlineStream(sock), ssl_(ssl) {}

  ssize_t write(const char* ptr, size_t size) override;

 protected:
  long receive_now(char* buffer, size_t size, short& events) override;
  bool holds_more() const override;

 private:
  SSL* ssl_;
};

//! Completes the server side of the TLS handshake on the non-blocking `sock` within `deadline`;
//! false when the client does not finish it in time, it fails, or `running` turns false.
bool accept_tls(SSL* ssl, socket_t sock, DeadlineStream::Clock::time_point deadline,
                const std::function<bool()>& running);

}  // namespace qelvan::api
