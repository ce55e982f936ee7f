// Whether a request reached us on the loopback listener from this machine: what an answer that
// may name local files (the first-run hint) requires, whatever listeners the program gets.
#pragma once

#include <string_view>

namespace qelvan::api {

//! True when `address` is a numeric IPv4 address in 127.0.0.0/8, the IPv6 loopback ::1 in any
//! spelling, or 127.0.0.0/8 mapped into IPv6 (::ffff:127.x.y.z). Names ("localhost") and
//! anything unparsable are not.
bool is_loopback_address(std::string_view address);

//! One request's two ends as the server saw them.
struct RequestEnds {
  //! The address the listener that accepted the connection is bound to (0.0.0.0 or :: for a
  //! listener on every interface).
  std::string_view listener_address;
  //! The connection's local address (where the peer connected to) and the peer's address.
  std::string_view local_address;
  std::string_view peer_address;
};

//! True only for a listener bound to a loopback address, reached on a loopback address, from
//! a loopback peer: a request from a program of this machine, never one from the network.
bool from_this_machine(const RequestEnds& ends);

}  // namespace qelvan::api
