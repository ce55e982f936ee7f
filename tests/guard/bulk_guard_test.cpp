// The bulk-delete guard: a helper that may stop the process before an item is trashed. The
// stopping cases run in a child process (death tests).
//
// POSIX only: the bulk-deletion helper is played by /bin/sh scripts.
#ifndef _WIN32
#include "guard/file_primitives.hpp"
#include "support.hpp"

namespace {

using guard_test::exists;
using guard_test::read_file;
using guard_test::write_file;
using guard_test::write_script;

// Each test starts with item.txt in the work directory and with both the bulk-state directory and
// the tool-call id set, the pair that puts the bulk guard in play;
// WithoutStateDirOrToolCallThereIsNoBulkGuard shows that dropping the id turns the guard off.
class BulkGuard : public guard_test::GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    ::testing::FLAGS_gtest_death_test_style = "fast";
    item_ = work_ + "/item.txt";
    write_file(item_, "x");
    set_env("KORVANTIS_SAFE_DELETE_BULK_STATE_DIR", base_ + "/bulk-state");
    set_env("KORVANTIS_TOOL_CALL_ID", "call-7");
  }
  // The runner is any program that takes the script as its first argument; /bin/sh serves.
  void use_script(const std::string& body) {
    script_ = base_ + "/bulk-guard.sh";
    write_file(script_, body + "\n");
    // The guard variable names the script and the runner variable names the program that runs it;
    // ScriptWithoutRunnerIsUnavailable shows that the script alone is not enough.
    set_env("KORVANTIS_SAFE_DELETE_BULK_GUARD", script_);
    set_env("KORVANTIS_NODE_BIN", "/bin/sh");
  }
  // Goes through the live primitive table, so once start_guard has run this is the guarded remove
  // and may end a death-test child.
  int remove_item() { return guard::primitives().remove(item_.c_str()); }

  std::string item_;
  std::string script_;
};

TEST_F(BulkGuard, MissingHelperStopsTheProcess) {
  start_guard();
  // No helper is configured, so the child stops with exit status 1 and a single line reporting the
  // guard as unset.
  EXPECT_EXIT(remove_item(), ::testing::ExitedWithCode(1),
              "^\\[safe-delete\\]\\[SAFE_DELETE_BULK_GUARD_ERROR\\] msg=helper-unavailable "
              "guard=unset\n$");
  // A helper path that does not exist is just as unavailable even with a runner set; the dot is
  // escaped because the expected text is a regular expression.
  set_env("KORVANTIS_SAFE_DELETE_BULK_GUARD", base_ + "/absent.js");
  set_env("KORVANTIS_NODE_BIN", "/usr/bin/node");
  EXPECT_EXIT(remove_item(), ::testing::ExitedWithCode(1),
              "msg=helper-unavailable guard=" + base_ + "/absent\\.js\n$");
  // Every stop came before trashing, so the item is still in place.
  EXPECT_TRUE(exists(item_));
}

TEST_F(BulkGuard, ScriptWithoutRunnerIsUnavailable) {
  use_script("exit 0");
  unset_env("KORVANTIS_NODE_BIN");
  start_guard();
  EXPECT_EXIT(remove_item(), ::testing::ExitedWithCode(1),
              "msg=helper-unavailable guard=" + script_ + "\n$");
}

TEST_F(BulkGuard, RefusalStopsWithTheHelpersMessage) {
  // When the helper refuses with text on stderr, that text alone is printed, trimmed of its
  // surrounding spaces, and the process still exits with 1.
  use_script("echo '  too many deletions in one call  ' >&2; exit 2");
  start_guard();
  EXPECT_EXIT(remove_item(), ::testing::ExitedWithCode(1), "^too many deletions in one call\n$");
  // With no text from the helper, the generic error line carries the helper's exit status instead.
  use_script("exit 4");
  EXPECT_EXIT(remove_item(), ::testing::ExitedWithCode(1),
              "^\\[safe-delete\\]\\[SAFE_DELETE_BULK_GUARD_ERROR\\] exit 4\n$");
  // A runner that cannot be started also stops the process, and the line mentions its path.
  set_env("KORVANTIS_NODE_BIN", base_ + "/no-runner");
  EXPECT_EXIT(remove_item(), ::testing::ExitedWithCode(1),
              "^\\[safe-delete\\]\\[SAFE_DELETE_BULK_GUARD_ERROR\\] .*no-runner");
  EXPECT_TRUE(exists(item_));
}

TEST_F(BulkGuard, AllowedDeletionGoesOnWithTheHelpersEnvironment) {
  std::string seen = base_ + "/seen";
  use_script(
      "printf '%s|%s|%s|[%s]|%s\\n' \"$1\" \"$2\" \"$3\" \"${NODE_OPTIONS-unset}\" "
      "\"${ELECTRON_RUN_AS_NODE-unset}\" >> " +
      seen);
  // Set before the guard starts, yet the helper sees it empty, as the [] in the expected output
  // shows.
  set_env("NODE_OPTIONS", "--require evil.js");
  start_guard();
  ASSERT_EQ(remove_item(), 0);
  // Set after start_guard, yet the second call passes 1 to the helper, so this setting is read at
  // each deletion.
  set_env("KORVANTIS_NODE_RUN_AS_NODE", "1");
  write_file(item_, "again");
  ASSERT_EQ(remove_item(), 0);
  // Each check is invoked as check --target <path>.
  EXPECT_EQ(read_file(seen),
            "check|--target|" + item_ + "|[]|unset\n" + "check|--target|" + item_ + "|[]|1\n");
  EXPECT_TRUE(exists(home_trash_ + "/files/item.txt"));
  // The second item collides with the first in the trash and is stored as item.1.txt.
  EXPECT_TRUE(exists(home_trash_ + "/files/item.1.txt"));
}

TEST_F(BulkGuard, WithoutStateDirOrToolCallThereIsNoBulkGuard) {
  unset_env("KORVANTIS_TOOL_CALL_ID");
  start_guard();
  // No helper is configured here, yet the deletion succeeds and trashes: without the tool-call id
  // the helper is not consulted.
  ASSERT_EQ(remove_item(), 0);
  EXPECT_TRUE(exists(home_trash_ + "/files/item.txt"));
}

// A bypassed deletion never asks the helper: it is not a trash attempt.
TEST_F(BulkGuard, BypassedDeletionDoesNotAskTheHelper) {
  std::string tmp = base_ + "/tmp";
  guard_test::make_dir(tmp);
  write_file(tmp + "/t.txt", "x");
  start_guard({{"TMPDIR", tmp}});
  ASSERT_EQ(guard::primitives().remove((tmp + "/t.txt").c_str()), 0);
  // The file is gone and nothing stopped the process, even though no helper is set.
  EXPECT_FALSE(exists(tmp + "/t.txt"));
}

}  // namespace

#endif  // _WIN32
