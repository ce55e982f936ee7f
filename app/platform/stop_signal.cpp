#include "app/platform/stop_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace qelvan {
namespace {

// The handler only writes the signal's number into a pipe that the main thread reads. A handler
// rather than a blocked signal mask: a mask would be inherited by the helper programs the
// process starts, which then could not be stopped by these signals themselves.
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int number) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] ssize_t n = ::write(stop_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void hold_stop_signals() {
  if (stop_pipe[0] >= 0) return;
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

const char* wait_for_stop_signal() {
  if (stop_pipe[0] < 0) hold_stop_signals();
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(stop_pipe[0], &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "?";
  }
  switch (byte) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "SIGHUP";
  }
}

}  // namespace qelvan
