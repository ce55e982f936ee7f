// Entry point: the safe-delete guard first, then the application's start-up sequence.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/main.hpp"
#include "guard/startup.hpp"

int main() {
  guard::start();
  int status = 1;
  try {
    status = qelvan::main_sequence();
  } catch (const std::exception& e) {
    // A failure before the window exists: nothing to show it in, so standard error tells.
    std::fprintf(stderr, "保险诉讼追偿案件管理系统启动失败：%s\n", e.what());
  }
  // The server's worker threads may still be inside a request; ending here without running
  // static destructors keeps them from racing the teardown of shared state.
  std::fflush(nullptr);
  std::_Exit(status);
}
