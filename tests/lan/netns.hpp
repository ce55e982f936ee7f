// A colleague's PC for the tests: a network namespace made for this test program, joined to
// the machine by a veth pair on a private subnet (10.231.x.0/24; the machine's end is .1, the
// namespace holds .2 and .3, so two client addresses). Made before the first test, removed
// after the last; sockets for the clients are created inside it.
#pragma once

#include <string>

namespace qelvan::testing {

struct OfficeNetwork {
  //! False when the namespace could not be made (not root, no `ip`); `problem` says why.
  bool ready = false;
  std::string problem;
  std::string name;         // the namespace
  std::string server_ip;    // the machine's end (where the listener is reached)
  std::string client_ip;    // first client address
  std::string other_ip;     // second client address
  std::string host_link;    // the veth end on the machine
  std::string ns_link;      // the veth end in the namespace
};

//! The namespace of this test program (made on first use, removed at exit).
const OfficeNetwork& office_network();

//! A TCP socket created inside the namespace, bound to `source_ip` when not empty; -1 on
//! failure. The socket stays in the namespace whichever thread uses it.
int office_socket(const std::string& source_ip = "");

//! Connects a socket made by `office_socket` to `ip`:`port` within `timeout_ms`; the socket
//! (blocking again), or -1.
int office_connect(const std::string& source_ip, const std::string& ip, int port,
                   int timeout_ms = 3000);

}  // namespace qelvan::testing
