// Helper processes: how their end is read, and what they inherit.
//
// POSIX only: the helper programs are /bin/sh scripts; Windows starts its helpers through
// process_win.cpp.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "guard/process.hpp"

namespace guard {
namespace {

constexpr std::chrono::seconds kTimeout{10};

TEST(RunProcess, ExitStatusIsReported) {
  EXPECT_EQ(run_process({"/bin/sh", "-c", "exit 3"}, std::nullopt, kTimeout).exit_status, 3);
  EXPECT_EQ(run_process({"/bin/sh", "-c", "echo hi"}, std::nullopt, kTimeout).out, "hi\n");
}

// With SIGCHLD ignored the system reaps the helper itself; a failed helper must not then read
// as one that succeeded.
TEST(RunProcess, LostStatusIsNeverSuccess) {
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &saved);
  ProcessResult failed = run_process({"/bin/sh", "-c", "exit 1"}, std::nullopt, kTimeout);
  ::sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_NE(failed.exit_status, 0);
  EXPECT_FALSE(failed.err.empty());
}

TEST(RunProcess, HelperInheritsOnlyItsStandardStreams) {
  // Opened without close-on-exec, as a library might, at a number the shell will not reuse.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::dup2(leaked, 201), 201);
  ProcessResult listing =
      run_process({"/bin/sh", "-c", "ls /proc/$$/fd"}, std::nullopt, kTimeout);
  ::close(201);
  ::close(leaked);
  EXPECT_EQ(listing.exit_status, 0) << listing.err;
  EXPECT_EQ(listing.out.find("201"), std::string::npos) << listing.out;
}

}  // namespace
}  // namespace guard

#endif  // _WIN32
