/*
 * Builds one network namespace per test process, joined to the host by a veth pair, and creates
 * sockets inside it. office_network runs make_network once under call_once on the static record
 * returned by the_network, so every caller shares one OfficeNetwork. make_network registers
 * remove_network with atexit as soon as the namespace exists. office_socket moves only the calling
 * thread into the namespace, and only for the socket call. office_connect builds on office_socket
 * with a non-blocking connect bounded by a poll timeout.
 */
#include "netns.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace qelvan::testing {
namespace {

bool run(const std::string& command) {
  // Output is discarded. The result is true only when the shell reports exit status 0, so a
  // missing ip tool reads as failure.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

OfficeNetwork& the_network() {
  static OfficeNetwork network;
  return network;
}

// Runs at exit. An empty name means the namespace was never added, so nothing is removed. The link
// name is rebuilt from the pid the same way make_network builds it.
void remove_network() {
  const OfficeNetwork& network = the_network();
  if (network.name.empty()) return;
  run("ip netns del " + network.name);
  run("ip link del qlh" + std::to_string(::getpid()));
}

void make_network(OfficeNetwork& network) {
  int pid = ::getpid();
  std::string ns = "qlan" + std::to_string(pid);
  std::string host_end = "qlh" + std::to_string(pid);
  std::string ns_end = "qln" + std::to_string(pid);
  std::string prefix = "10.231." + std::to_string(100 + pid % 150) + ".";
  network.server_ip = prefix + "1";
  network.client_ip = prefix + "2";
  network.other_ip = prefix + "3";
  network.host_link = host_end;
  network.ns_link = ns_end;
  // Addresses and link names are filled in before the root check, so callers see them even when
  // ready stays false.
  if (::geteuid() != 0) {
    network.problem = "not root: cannot make a network namespace";
    return;
  }
  // Leftovers from an earlier process with the same pid are removed first; their failures are
  // ignored because usually nothing exists.
  run("ip netns del " + ns);
  run("ip link del " + host_end);
  if (!run("ip netns add " + ns)) {
    network.problem = "ip netns add failed";
    return;
  }
  network.name = ns;
  // Registered right after the namespace exists and before the link steps, so a half-built network
  // is still removed at exit.
  std::atexit(remove_network);
  std::string in_ns = "ip netns exec " + ns + " ";
  // The && chain stops at the first failing step. ns_end must be moved into the namespace before
  // its addresses are set there through ip netns exec.
  bool ok = run("ip link add " + host_end + " type veth peer name " + ns_end) &&
            run("ip link set " + ns_end + " netns " + ns) &&
            run("ip addr add " + network.server_ip + "/24 dev " + host_end) &&
            run("ip link set " + host_end + " up") &&
            run(in_ns + "ip addr add " + network.client_ip + "/24 dev " + ns_end) &&
            run(in_ns + "ip addr add " + network.other_ip + "/24 dev " + ns_end) &&
            run(in_ns + "ip link set " + ns_end + " up") && run(in_ns + "ip link set lo up");
  if (!ok) {
    network.problem = "the veth pair could not be set up";
    return;
  }
  // The link takes a moment to come up; the namespace pinging the machine's end shows it has.
  for (int i = 0; i < 50; ++i) {
    // Tries up to 50 one-second pings. If none succeeds, the loop simply ends and ready is still
    // set.
    if (run(in_ns + "ping -c1 -W1 " + network.server_ip)) break;
  }
  network.ready = true;
}

}  // namespace

const OfficeNetwork& office_network() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait for a single build.
  std::call_once(once, [] { make_network(the_network()); });
  return the_network();
}

int office_socket(const std::string& source_ip) {
  const OfficeNetwork& network = office_network();
  if (!network.ready) return -1;
  // These are handles to the thread's current namespace and to the named one, which ip netns add
  // pins under /var/run/netns.
  int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = ::open(("/var/run/netns/" + network.name).c_str(), O_RDONLY | O_CLOEXEC);
  int fd = -1;
  // Only this thread enters the namespace, and only while the socket is made.
  if (own >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0) {
    // A socket keeps the namespace it was created in, so fd stays inside the office network after
    // the thread switches back.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setns(own, CLONE_NEWNET);
  }
  if (own >= 0) ::close(own);
  if (target >= 0) ::close(target);
  // Binding chooses which namespace address the server sees as the peer. Port 0 in the zeroed
  // address lets the kernel pick a port.
  if (fd >= 0 && !source_ip.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, source_ip.c_str(), &source.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

int office_connect(const std::string& source_ip, const std::string& ip, int port,
                   int timeout_ms) {
  int fd = office_socket(source_ip);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  // Non-blocking mode lets poll bound the connect wait by timeout_ms. The saved flags are put back
  // before fd is returned.
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // EINPROGRESS means the connect is still under way, and POLLOUT with an SO_ERROR of 0 confirms
  // it finished. An immediate success keeps result at 0 and skips the wait.
  if (result != 0 && errno == EINPROGRESS) {
    pollfd waiter{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&waiter, 1, timeout_ms) == 1 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      result = 0;
    }
  }
  if (result != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, flags);
  return fd;
}

}  // namespace qelvan::testing
