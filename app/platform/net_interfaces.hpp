// The machine's own network addresses and host name, for the team listener: which addresses
// it is reached on, which subnets are "the office" when none are configured, and which names a
// browser may use for it.
#pragma once

#include <string>
#include <vector>

namespace qelvan {

//! One IPv4 address of an interface that is up, with its prefix length (24 for 255.255.255.0).
struct InterfaceAddress {
  std::string address;
  int prefix = 32;
};

//! The IPv4 addresses of the interfaces that are up, loopback left out, in the system's order.
std::vector<InterfaceAddress> network_addresses();
//! The machine's host name as the system reports it; empty when it cannot be read.
std::string host_name();

}  // namespace qelvan
