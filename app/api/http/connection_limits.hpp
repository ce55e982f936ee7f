// How long a connection may take over each part of its requests. A local process that opens
// connections and then sends nothing, or a byte now and then, must not hold the server's
// workers away from the window's own requests.
#pragma once

#include <chrono>
#include <cstddef>

namespace qelvan::api {

//! A request's line and headers must have arrived within this time of its first byte.
inline constexpr auto HEADER_DEADLINE = std::chrono::seconds(10);
//! The body may take this long plus its size at the minimum rate below.
inline constexpr auto BODY_GRACE = std::chrono::seconds(10);
//! The slowest body accepted, in bytes per second (a loopback upload runs far faster).
inline constexpr std::size_t MIN_BODY_BYTES_PER_SECOND = 64 * 1024;
//! One read or write waiting longer than this ends the connection.
inline constexpr auto IO_TIMEOUT = std::chrono::seconds(5);
//! An idle keep-alive connection is closed after this long without a new request.
inline constexpr auto KEEP_ALIVE_IDLE = std::chrono::seconds(5);
//! Requests served on one kept-alive connection before it is closed.
inline constexpr std::size_t KEEP_ALIVE_REQUESTS = 1000;
//! After the answer, what the client still sends is read and dropped for up to this long, so
//! the answer is not lost to a reset caused by unread data.
inline constexpr auto LINGER = std::chrono::seconds(2);
//! Connections waiting to be accepted (the kernel caps it further).
inline constexpr int LISTEN_BACKLOG = 1024;
//! Workers started on demand up to this many; each idle or slow connection holds one.
inline constexpr std::size_t MAX_WORKERS = 256;

}  // namespace qelvan::api
