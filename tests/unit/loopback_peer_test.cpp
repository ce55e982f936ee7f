// Which request ends count as "from this machine on the loopback listener".
#include "app/api/http/loopback_peer.hpp"

#include <gtest/gtest.h>

namespace qelvan::api {
namespace {

TEST(LoopbackPeer, AddressForms) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},         {"127.1.2.3", true},        {"::1", true},
      {"0:0:0:0:0:0:0:1", true},   {"::ffff:127.0.0.1", true}, {"192.168.1.20", false},
      {"10.0.0.1", false},         {"0.0.0.0", false},         {"::", false},
      {"::ffff:192.168.1.20", false}, {"fe80::1", false},      {"128.0.0.1", false},
      {"localhost", false},        {"", false},                {"127.0.0.1 ", false},
      {"127.0.0.1:8080", false},   {"::2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_loopback_address(c.address), c.loopback) << "'" << c.address << "'";
  }
}

TEST(LoopbackPeer, OnlyTheLoopbackListenerWithALoopbackPeerQualifies) {
  struct Case {
    const char* listener;
    const char* local;
    const char* peer;
    bool qualifies;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", true},
      {"::1", "::1", "::1", true},
      // A listener on every interface or on the LAN never qualifies, even for a local peer.
      {"0.0.0.0", "127.0.0.1", "127.0.0.1", false},
      {"::", "::1", "::1", false},
      {"192.168.1.5", "192.168.1.5", "192.168.1.5", false},
      // A peer on the network, whatever the listener says.
      {"127.0.0.1", "127.0.0.1", "192.168.1.20", false},
      {"0.0.0.0", "192.168.1.5", "192.168.1.20", false},
      {"127.0.0.1", "127.0.0.1", "", false},
      // Reached on an address that is not loopback.
      {"127.0.0.1", "192.168.1.5", "127.0.0.1", false},
      {"", "127.0.0.1", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(from_this_machine({c.listener, c.local, c.peer}), c.qualifies)
        << c.listener << " / " << c.local << " / " << c.peer;
  }
}

}  // namespace
}  // namespace qelvan::api
