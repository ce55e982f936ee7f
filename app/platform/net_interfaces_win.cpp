/*
 * Lists this machine's IPv4 addresses and host name on Windows through the IP Helper and Winsock
 * calls. An address is kept only when it comes from an adapter that is up and not a software
 * loopback, and it is kept with its on-link prefix length.
 */
#include "app/platform/net_interfaces.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

namespace qelvan {

std::vector<InterfaceAddress> network_addresses() {
  std::vector<InterfaceAddress> found;
  // 16 KiB is a first guess; on ERROR_BUFFER_OVERFLOW the call writes the size it needs into
  // `size`, and the next try resizes the buffer to it.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls; a few tries settle it.
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = ::GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Any failure, including a list still too big after three tries, gives an empty list instead of
  // an error.
  if (result != NO_ERROR) return found;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp ||
        adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
      continue;
    }
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
      if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) continue;
      found.push_back({text, static_cast<int>(unicast->OnLinkPrefixLength)});
    }
  }
  return found;
}

std::string host_name() {
  char name[256] = {};
  // One byte is held back, so the zeroed last byte always ends the string.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace qelvan
