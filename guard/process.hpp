// Running a helper program directly (no command shell) with captured output and a time-out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace guard {

//! The exit status reported when the program's real status could not be read.
inline constexpr int STATUS_LOST = 255;

struct ProcessResult {
  //! The exit status; minus the signal number when a signal ended the program; STATUS_LOST
  //! when the status was lost (SIGCHLD ignored by the process).
  int exit_status = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

//! Starts `argv[0]` (searched on PATH only when it holds no slash) with `argv` and the given
//! environment (the process's own when absent), and waits up to `timeout`; a program still
//! running then is killed. Throws `guard::Failure` with the system's errno when the program
//! cannot be started (ENOENT for a missing file, EACCES for one that may not be run).
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::optional<std::vector<std::string>>& environment,
                          std::chrono::milliseconds timeout);

//! The process's environment as NAME=value entries.
std::vector<std::string> current_environment();

//! `text` without surrounding white space.
std::string trim(const std::string& text);

}  // namespace guard
