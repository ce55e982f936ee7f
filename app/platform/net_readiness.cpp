// Waiting for the API's listener, the same on every system over its own `try_connect`.
#include <thread>

#include "app/platform/net.hpp"

namespace qelvan {

bool wait_until_ready(int port, int attempts) {
  using namespace std::chrono_literals;
  // Linux refuses a connection to a loopback port nobody listens on at once, so trying again
  // every quarter of a millisecond finds the server within moments of it listening. Windows
  // retries a refused connection by itself for longer than an attempt may take, so there an
  // attempt ends at its 200 ms time-out. Either way the whole wait ends at its deadline.
  const auto deadline = std::chrono::steady_clock::now() + attempts * 200ms;
  while (true) {
    if (try_connect(port, 200ms)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(250us);
  }
}

}  // namespace qelvan
