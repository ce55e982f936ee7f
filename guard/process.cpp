#include "guard/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "guard/failure.hpp"

extern char** environ;

namespace guard {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw system_failure(errno, "pipe");
    read = fds[0];
    write = fds[1];
  }
  void close_write() {
    ::close(write);
    write = -1;
  }
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads both pipes until they close or the deadline passes; false on time-out.
bool drain(Pipe& out, Pipe& err, ProcessResult& result, Clock::time_point deadline) {
  char buffer[4096];
  while (out.read >= 0 || err.read >= 0) {
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    int ready = ::poll(fds, 2, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Pipe& pipe = i == 0 ? out : err;
      std::string& sink = i == 0 ? result.out : result.err;
      ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(pipe.read);
        pipe.read = -1;
      } else {
        sink.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  return true;
}

// Waits for the child's end until the deadline; false on time-out. When the status cannot be
// read (the process ignores SIGCHLD, so the system reaped the child itself and waitpid fails
// with ECHILD), `lost` is set: nothing is known about how the program ended.
bool reap(pid_t pid, int& status, bool& lost, Clock::time_point deadline) {
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) {
      lost = true;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::optional<std::vector<std::string>>& environment,
                          std::chrono::milliseconds timeout) {
  Pipe out, err;
  out.open();
  err.open();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
#ifdef __GLIBC__
  // The helper gets its three standard streams and nothing else: not the log file, the API's
  // client sockets or another helper's pipes, whatever flags they were opened with.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif

  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<std::string> env_copy = environment ? *environment : std::vector<std::string>();
  std::vector<char*> env_pointers = pointers(env_copy);
  char** envp = environment ? env_pointers.data() : environ;

  pid_t pid = -1;
  int spawn_error =
      ::posix_spawnp(&pid, args.at(0).c_str(), &actions, nullptr, arg_pointers.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) throw system_failure(spawn_error, argv.at(0));
  out.close_write();
  err.close_write();

  ProcessResult result;
  auto deadline = Clock::now() + timeout;
  int status = 0;
  bool lost = false;
  if (!drain(out, err, result, deadline) || !reap(pid, status, lost, deadline)) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.timed_out = true;
    return result;
  }
  if (lost) {
    // An unknown outcome is never taken for success.
    result.exit_status = STATUS_LOST;
    if (result.err.empty()) result.err = "exit status of " + argv.at(0) + " could not be read";
  } else if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_status = -WTERMSIG(status);
  }
  return result;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries.emplace_back(*entry);
  return entries;
}

std::string trim(const std::string& text) {
  const char* space = " \t\n\r\f\v";
  size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace guard
