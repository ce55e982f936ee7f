// The external trash program: naming, location and every outcome of a run.
//
// POSIX only: the trash program is played by /bin/sh scripts.
#ifndef _WIN32
#include "guard/trash_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "guard/failure.hpp"
#include "guard/file_primitives.hpp"
#include "guard/platform.hpp"
#include "guard/state.hpp"
#include "support.hpp"

namespace {

using guard_test::exists;
using guard_test::read_file;
using guard_test::write_file;
using guard_test::write_script;

// Machine names as a system reports them, paired with the folded form used in the program's file
// name: upper- and lower-case spellings of one processor fold to one value, and riscv64 stays as
// it is.
TEST(TrashProgramName, FoldsProcessorNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"x86_64", "x64"},    {"AMD64", "x64"},   {"arm64", "arm64"},
      {"aarch64", "arm64"}, {"ARM64", "arm64"}, {"riscv64", "riscv64"},
  };
  // The machine string goes into each failure message, so a mismatch names the case that broke.
  for (const auto& [machine, expected] : cases)
    EXPECT_EQ(guard::normalise_machine(machine), expected) << machine;
}

class TrashProgram : public guard_test::GuardTest {
 protected:
  // The path of the trash program that tests install: trash_program_file_name() inside the scratch
  // trash_bin_dir_.
  std::string program() { return trash_bin_dir_ + "/" + guard::trash_program_file_name(); }
  // A program that records its arguments and moves the item away, like a real trash would.
  void install_moving_program() {
    // The script writes its argument count and then its first argument to base_/args, one per
    // line, so for one item the file reads "1\n<path>\n"; a second argument or a split path would
    // change that text.
    write_script(program(), "printf '%s\\n' \"$#\" \"$1\" > " + base_ + "/args\nmv \"$1\" " +
                                base_ + "/program-trash/");
    // mv into a path ending in '/' needs an existing directory, so it is created before any remove
    // can run the script.
    guard_test::make_dir(base_ + "/program-trash");
  }
  std::string item_ = "";
  void make_item() {
    // The name holds spaces, quotes and a command substitution; with the working directory at
    // work_, any shell that expanded it would create work_/pwned, which the success test checks is
    // absent.
    item_ = work_ + "/doc $(touch pwned) 'q'.txt";
    write_file(item_, "x");
  }
};

TEST_F(TrashProgram, NamedBySystemAndProcessor) {
  guard::platform().system_name = [] { return std::string("Darwin"); };
  guard::platform().machine = [] { return std::string("arm64"); };
  // The name is the lower-cased system, a dash and the folded machine: Darwin and arm64 give
  // darwin-arm64.
  EXPECT_EQ(guard::trash_program_file_name(), "darwin-arm64");
  guard::platform().system_name = [] { return std::string("Linux"); };
  guard::platform().machine = [] { return std::string("x86_64"); };
  EXPECT_EQ(guard::trash_program_file_name(), "linux-x64");
  // On Windows the system value decides, not system_name (still "Linux" here): the prefix becomes
  // win32 and ".exe" is appended.
  guard::platform().system = guard::System::windows;
  guard::platform().machine = [] { return std::string("AMD64"); };
  EXPECT_EQ(guard::trash_program_file_name(), "win32-x64.exe");
}

TEST_F(TrashProgram, DefaultLocationIsBesideTheGuardsDirectory) {
  unset_env("VAREN_TRASH_DIR");
  guard::platform().guard_module_path = [] { return std::string("/opt/q/bin/qelvan"); };
  // Without VAREN_TRASH_DIR the program sits in varen-trash beside the guard module's directory;
  // the path is joined with "..", not normalised.
  EXPECT_EQ(guard::_get_trash_bin(),
            "/opt/q/bin/../varen-trash/" + guard::trash_program_file_name());
  set_env("VAREN_TRASH_DIR", "/srv/trash-tools");
  // When the variable is set, its value replaces that directory outright.
  EXPECT_EQ(guard::_get_trash_bin(), "/srv/trash-tools/" + guard::trash_program_file_name());
}

TEST_F(TrashProgram, SuccessTrashesWithOneArgumentAndNoShell) {
  install_moving_program();
  std::string report = base_ + "/report.jsonl";
  // The report path lets the test check afterwards that the run was recorded as a trash operation.
  start_guard({{"KORVANTIS_SAFE_DELETE_REPORT_PATH", report}});
  ::chdir(work_.c_str());
  make_item();
  // The remove goes through the guard's primitives; 0 means the program trashed the item.
  ASSERT_EQ(guard::primitives().remove(item_.c_str()), 0);
  EXPECT_EQ(read_file(base_ + "/args"), "1\n" + item_ + "\n");
  EXPECT_FALSE(exists(work_ + "/pwned"));
  EXPECT_TRUE(exists(base_ + "/program-trash/doc $(touch pwned) 'q'.txt"));
  // home_trash_ never being created shows the platform back-end did not run in addition to the
  // program.
  EXPECT_FALSE(exists(home_trash_)) << "the platform back-end ran as well";
  EXPECT_NE(read_file(report).find("\"operation\":\"trash\""), std::string::npos);
  // A successful run records in process-wide state that the program is available.
  EXPECT_EQ(guard::state().trash_program.load(), guard::TrashProgram::available);
  ::chdir("/");
}

TEST_F(TrashProgram, FailureIsFinalAndFailsClosed) {
  struct Case {
    const char* body;
    const char* reason;
  };
  // Two failing runs: a bare non-zero exit, whose reason is "exit 3", and one that prints to
  // stderr, whose reason is that text trimmed, so "  disk on fire  " becomes "disk on fire".
  const Case cases[] = {
      {"exit 3", "exit 3"},
      {"echo '  disk on fire  ' >&2; exit 2", "disk on fire"},
  };
  start_guard();
  for (const Case& c : cases) {
    // The same program path is rewritten for each case, so the second case also shows that an
    // earlier failure does not stop the program from being run again.
    write_script(program(), c.body);
    std::string item = work_ + "/keep.txt";
    write_file(item, "x");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(guard::primitives().remove(item.c_str()), -1);
    // errno is saved right after the remove, before capturing stderr and building strings can
    // change it.
    int err = errno;
    std::string stderr_text = ::testing::internal::GetCapturedStderr();
    // The guard's fixed prefix followed by the reason; it is last_failure's message and also sits,
    // as is, in the detail field of the fail-closed stderr line.
    std::string message = std::string("[safe-delete] 操作失败: ") + c.reason;
    EXPECT_EQ(err, EIO);
    ASSERT_NE(guard::last_failure(), nullptr);
    EXPECT_EQ(guard::last_failure()->message(), message);
    EXPECT_EQ(stderr_text, "[safe-delete][SAFE_DELETE_FAIL_CLOSED] {\"target\": \"" + item +
                               "\", \"reason\": \"trash-failed\", \"detail\": \"" + message +
                               "\"}\n");
    // Failing closed: the item stays where it was and no other back-end takes it.
    EXPECT_TRUE(exists(item));
    EXPECT_FALSE(exists(home_trash_)) << "the platform back-end was tried";
  }
}

TEST_F(TrashProgram, MissingProgramIsLookedForOncePerProcess) {
  start_guard();
  write_file(work_ + "/one.txt", "1");
  // With no program installed, the first remove falls back to the platform back-end, which puts
  // the item under home_trash_/files.
  ASSERT_EQ(guard::primitives().remove((work_ + "/one.txt").c_str()), 0);
  EXPECT_TRUE(exists(home_trash_ + "/files/one.txt"));
  // The missing program is remembered as unavailable for the rest of the process.
  EXPECT_EQ(guard::state().trash_program.load(), guard::TrashProgram::unavailable);
  // A program that appears later is not run: the platform back-end keeps serving.
  write_script(program(), "exit 9");
  write_file(work_ + "/two.txt", "2");
  // The script would exit 9 and fail this remove; a 0 and the file in home_trash_ show that it
  // never ran.
  ASSERT_EQ(guard::primitives().remove((work_ + "/two.txt").c_str()), 0);
  EXPECT_TRUE(exists(home_trash_ + "/files/two.txt"));
}

TEST_F(TrashProgram, PermissionDeniedFallsBackButIsTriedAgain) {
  // The program exists but is not executable (mode 0644).
  write_file(program(), "#!/bin/sh\nexit 9\n", 0644);
  start_guard();
  write_file(work_ + "/one.txt", "1");
  ASSERT_EQ(guard::primitives().remove((work_ + "/one.txt").c_str()), 0);
  EXPECT_TRUE(exists(home_trash_ + "/files/one.txt"));
  // The remove falls back to the platform back-end, yet the state stays untried, so the next
  // remove looks for the program again.
  EXPECT_EQ(guard::state().trash_program.load(), guard::TrashProgram::untried);
  ::chmod(program().c_str(), 0755);
  write_file(work_ + "/two.txt", "2");
  ::testing::internal::CaptureStderr();
  // Now executable, the script runs and exits 9, so this remove fails with -1 and the item stays.
  EXPECT_EQ(guard::primitives().remove((work_ + "/two.txt").c_str()), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(exists(work_ + "/two.txt"));
}

TEST_F(TrashProgram, UnexpectedStartFailureIsTheDeletionsFailure) {
  // Executable but not a program the system can start.
  write_file(program(),
             std::string("\x7F"
                         "ELF garbage",
                         12),
             0755);
  // The program file is marked executable, but its 12 bytes cannot be started.
  start_guard();
  std::string item = work_ + "/keep.txt";
  write_file(item, "x");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(guard::primitives().remove(item.c_str()), -1);
  // errno carries the start error itself, ENOEXEC, not the EIO used when a program ran and failed.
  EXPECT_EQ(errno, ENOEXEC);
  std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(stderr_text.find("SAFE_DELETE_FAIL_CLOSED"), std::string::npos);
  EXPECT_TRUE(exists(item));
  EXPECT_FALSE(exists(home_trash_));
}

TEST_F(TrashProgram, TimedOutProgramLeavesTheItemToThePlatformBackEnd) {
  // exec replaces the shell with a 30-second sleep, so the program does not finish while the guard
  // waits for it.
  write_script(program(), "exec sleep 30");
  start_guard();
  std::string item = work_ + "/slow.txt";
  write_file(item, "x");
  // The remove still succeeds: once the guard gives up on the program, the platform back-end
  // trashes the item.
  ASSERT_EQ(guard::primitives().remove(item.c_str()), 0);
  EXPECT_TRUE(exists(home_trash_ + "/files/slow.txt"));
  // A run that timed out leaves the state untried, not unavailable, so later removes try the
  // program again.
  EXPECT_EQ(guard::state().trash_program.load(), guard::TrashProgram::untried);
}

// On Windows the program may exit non-zero although the shell moved the item.
TEST_F(TrashProgram, WindowsCountsAGoneItemAsSuccess) {
  start_guard();
  // The system is switched to Windows after start_guard, and the shell file operation fails the
  // test if it runs, so any success must come from the program.
  guard::platform().system = guard::System::windows;
  guard::platform().sh_file_operation_w = [](guard::ShFileOperation&) -> int {
    ADD_FAILURE() << "the platform back-end ran";
    return 1;
  };
  // The script deletes the item and then reports a failure with exit 1.
  write_script(program(), "rm -f \"$1\"; echo 'partial failure' >&2; exit 1");
  std::string item = work_ + "/w.txt";
  write_file(item, "x");
  // Exit 1 still counts as success, because the item is gone.
  EXPECT_TRUE(guard::_try_trash_via_binary(item));
  EXPECT_EQ(guard::state().trash_program.load(), guard::TrashProgram::available);
  // An item that is still there after a failing run is a failure there too.
  write_script(program(), "exit 1");
  write_file(item, "x");
  // With the item still present after exit 1, the call throws guard::Failure rather than returning
  // false.
  EXPECT_THROW(guard::_try_trash_via_binary(item), guard::Failure);
}

}  // namespace

#endif  // _WIN32
