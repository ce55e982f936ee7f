/*
 * Lists the IPv4 addresses of interfaces that are up and not loopback, each with its prefix
 * length, and reads the host name. A failing getifaddrs gives an empty list and a failing
 * gethostname an empty string.
 */
#include "app/platform/net_interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <bit>

namespace qelvan {

std::vector<InterfaceAddress> network_addresses() {
  std::vector<InterfaceAddress> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    int prefix = 32;
    if (entry->ifa_netmask != nullptr) {
      const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
      prefix = std::popcount(static_cast<uint32_t>(ntohl(mask->sin_addr.s_addr)));
    }
    found.push_back({text, prefix});
  }
  ::freeifaddrs(list);
  return found;
}

std::string host_name() {
  char name[256] = {};
  // The zeroed buffer and the byte held back keep the name terminated even when it is truncated.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace qelvan
