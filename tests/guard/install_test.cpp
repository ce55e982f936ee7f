// Which entries the guard replaces, by the start-up configuration.
#include <cstring>

#include "guard/broker_wrappers.hpp"
#include "guard/delete_wrappers.hpp"
#include "guard/file_primitives.hpp"
#include "guard/platform.hpp"
#include "guard/startup.hpp"
#include "guard/state.hpp"
#include "guard/testing.hpp"
#include "support.hpp"

namespace {

// Fixture that sets start-up variables, starts the guard and compares the live primitive table
// with the native one entry by entry. A replaced entry points at the named wrapper function, and
// an untouched one still equals the native pointer.
class Installation : public guard_test::GuardTest {
 protected:
  // Sets the broker hook flag and a socket path under the test's base folder. A host-operation
  // command is added only when host_ops is true, which lets the macOS test show that mkdir and
  // rename stay native without it.
  void broker_environment(bool host_ops) {
    set_env("KORVANTIS_BROKERED_FS_HOOK_ENABLED", "1");
    set_env("KORVANTIS_SANDBOX_BROKER_IPC_ADDRESS", base_ + "/broker.sock");
    if (host_ops) set_env("KORVANTIS_SANDBOX_HOST_FILE_OPERATION_COMMAND", "HostFileOperation");
  }
  const guard::FilePrimitives& live() { return guard::primitives(); }
  const guard::FilePrimitives& native() { return guard::native_primitives(); }
};

// All broker variables are set here, yet on the default freedesktop system only the deletion
// entries change. Opening, creating and copying keep their native pointers.
TEST_F(Installation, OnFreedesktopSystemsOnlyDeletionsAreReplaced) {
  broker_environment(true);
  start_guard();
  EXPECT_EQ(live().fopen, native().fopen);
  EXPECT_EQ(live().open, native().open);
  EXPECT_EQ(live().mkdir, native().mkdir);
  EXPECT_EQ(live().copytree_with, native().copytree_with);
  EXPECT_EQ(live().remove, &guard::_safe_remove);
  EXPECT_EQ(live().rmdir, &guard::_safe_rmdir);
  EXPECT_EQ(live().rmtree, &guard::_safe_remove_tree);
  EXPECT_EQ(live().path_unlink, &guard::_safe_path_unlink);
  EXPECT_EQ(live().path_rmdir, &guard::_safe_path_rmdir);
  EXPECT_EQ(live().copy2, native().copy2);
}

// On macOS, with the hook flag and address set, the open family goes through the broker while
// remove still gets the safe-delete wrapper.
TEST_F(Installation, OnMacOSTheBrokerConditionsDecide) {
  guard::platform().system = guard::System::macos;
  broker_environment(false);
  start_guard();
  EXPECT_EQ(live().fopen, &guard::brokered_fopen);
  EXPECT_EQ(live().stream_open, &guard::brokered_stream_open);
  EXPECT_EQ(live().open, &guard::_brokered_os_open);
  EXPECT_EQ(live().open_at, &guard::brokered_open_at);
  // Without a host-operation command no host operation is brokered.
  EXPECT_EQ(live().mkdir, native().mkdir);
  EXPECT_EQ(live().rename, native().rename);
  EXPECT_EQ(live().remove, &guard::_safe_remove);
}

// The sandbox flag alone, without the hook flag, turns brokering on. With the host command set,
// mkdir, makedirs, replace, symlink_at, copytree and path_touch are brokered too, while copy2
// stays native.
TEST_F(Installation, SandboxFlagTurnsTheHooksOnWithHostOperations) {
  guard::platform().system = guard::System::macos;
  set_env("KORVANTIS_SAFE_DELETE_SANDBOX", "1");
  set_env("KORVANTIS_SANDBOX_BROKER_IPC_ADDRESS", base_ + "/broker.sock");
  set_env("KORVANTIS_SANDBOX_HOST_FILE_OPERATION_COMMAND", "HostFileOperation");
  start_guard();
  EXPECT_EQ(live().fopen, &guard::brokered_fopen);
  EXPECT_EQ(live().mkdir, &guard::_brokered_os_mkdir);
  EXPECT_EQ(live().makedirs, &guard::_brokered_os_makedirs);
  EXPECT_EQ(live().replace, &guard::_brokered_os_replace);
  EXPECT_EQ(live().symlink_at, &guard::brokered_symlink_at);
  EXPECT_EQ(live().copytree, &guard::_brokered_copy_tree);
  EXPECT_EQ(live().path_touch, &guard::_brokered_path_touch);
  EXPECT_EQ(live().copy2, native().copy2);
}

// Safe delete set to exactly "0" with the broker active puts diagnostic wrappers over remove,
// unlink, rmdir and path_rmdir. rmtree and path_unlink keep their native entries.
TEST_F(Installation, SafeDeleteOffWithBrokerInstallsDiagnosticsOnly) {
  guard::platform().system = guard::System::macos;
  broker_environment(false);
  start_guard({{"KORVANTIS_SAFE_DELETE_ENABLED", "0"}});
  EXPECT_EQ(live().remove, &guard::_native_remove_with_sandbox_diagnostic);
  EXPECT_EQ(live().unlink, &guard::_native_unlink_with_sandbox_diagnostic);
  EXPECT_EQ(live().rmdir, &guard::_native_rmdir_with_sandbox_diagnostic);
  EXPECT_EQ(live().path_rmdir, &guard::_native_path_rmdir_with_sandbox_diagnostic);
  EXPECT_EQ(live().rmtree, native().rmtree);
  EXPECT_EQ(live().path_unlink, native().path_unlink);
}

TEST_F(Installation, SafeDeleteOffWithoutBrokerReplacesNothing) {
  // Each system starts from a reset state. Even with the broker variables set, a "0" value leaves
  // the whole table byte-identical to the native one, and memcmp checks every entry at once.
  for (guard::System system : {guard::System::freedesktop, guard::System::windows}) {
    guard::testing::reset();
    guard::platform().system = system;
    broker_environment(true);
    start_guard({{"KORVANTIS_SAFE_DELETE_ENABLED", "0"}});
    EXPECT_EQ(std::memcmp(&live(), &native(), sizeof(guard::FilePrimitives)), 0);
  }
  // Any other value, the empty one included, leaves the diversion on.
  for (const char* value : {"", "false", "00"}) {
    // Reset before each value so the previous start's installation does not carry into this one.
    guard::testing::reset();
    start_guard({{"KORVANTIS_SAFE_DELETE_ENABLED", value}});
    EXPECT_EQ(live().remove, &guard::_safe_remove) << value;
  }
}

// Planted in the live table before start, so the test can see which entry start-up saves as the
// fallback.
int replaced_unlink(const char*) {
  return 0;
}

TEST_F(Installation, WrappersFallBackToTheEntriesFoundAtStart) {
  guard::primitives().unlink = replaced_unlink;
  start_guard();
  // start records whatever the live table holds at that moment rather than the native table, so
  // the planted unlink is what the wrappers fall back to.
  EXPECT_EQ(guard::state().saved.unlink, &replaced_unlink);
  EXPECT_EQ(guard::state().saved.remove, native().remove);
  // Started once: a second start does not save the wrappers as natives.
  guard::start();
  EXPECT_EQ(guard::state().saved.remove, native().remove);
}

}  // namespace
