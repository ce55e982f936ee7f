// IPv4 subnets written as CIDR text ("192.168.1.0/24"), for the list of addresses the team
// listener accepts connections from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvan {

struct Subnet {
  //! The network's first address, host bits cleared, in host byte order.
  std::uint32_t network = 0;
  int prefix = 32;

  bool contains(std::uint32_t address) const;
  //! The canonical text, "a.b.c.d/n".
  std::string text() const;
};

//! A dotted IPv4 address in host byte order; an IPv4 address mapped into IPv6
//! ("::ffff:a.b.c.d", the form a dual-stack socket reports) is read as itself.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
//! "a.b.c.d/n" (n from 0 to 32; host bits are cleared) or a bare address (/32); nothing when
//! the text is neither.
std::optional<Subnet> parse_subnet(std::string_view text);
//! The subnet that `address`/`prefix` lies in.
Subnet subnet_of(std::uint32_t address, int prefix);
//! True when `address` (text) lies in one of `subnets`.
bool in_any(const std::vector<Subnet>& subnets, std::string_view address);

}  // namespace qelvan
