/*
 * Classifies textual addresses as loopback or not, and counts a request as local only when all
 * three of its ends are loopback.
 */
#include "app/api/http/loopback_peer.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstring>
#include <string>

namespace qelvan::api {

bool is_loopback_address(std::string_view address) {
  // inet_pton needs a terminated string; an address is short.
  if (address.empty() || address.size() > 64) return false;
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  const unsigned char* bytes = v6.s6_addr;
  static constexpr unsigned char LOOPBACK6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(bytes, LOOPBACK6, 16) == 0) return true;
  static constexpr unsigned char MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(bytes, MAPPED_PREFIX, 12) == 0 && bytes[12] == 127;
}

bool from_this_machine(const RequestEnds& ends) {
  return is_loopback_address(ends.listener_address) && is_loopback_address(ends.local_address) &&
         is_loopback_address(ends.peer_address);
}

}  // namespace qelvan::api
