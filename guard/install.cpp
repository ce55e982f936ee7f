/*
 * Picks the live file-primitive entries at start-up from three switches: whether the broker is on,
 * whether brokered host operations are on, and whether safe delete is configured. Each group
 * overwrites entries in the table that primitives() returns, and any entry a group does not name
 * keeps the value it already had. The opens and the host operations are set independently of each
 * other. For deletions, safe delete takes precedence over the broker. With safe delete on, every
 * removal entry goes to the safe wrappers. With only the broker on, most removals stay native but
 * report sandbox diagnostics. With neither on, removals are left as they were.
 */
#include "guard/install.hpp"

#include "guard/broker_client.hpp"
#include "guard/broker_wrappers.hpp"
#include "guard/delete_wrappers.hpp"
#include "guard/file_primitives.hpp"
#include "guard/state.hpp"

namespace guard {

void install_wrappers() {
  FilePrimitives& live = primitives();
  const bool broker_on = _broker_enabled();
  const bool host_ops_on = _broker_host_ops_enabled();
  const bool safe_delete_on = state().config.safe_delete_enabled;

  if (broker_on) {
    live.fopen = brokered_fopen;
    live.stream_open = brokered_stream_open;
    live.open = _brokered_os_open;
    live.open_at = brokered_open_at;
  }
  if (host_ops_on) {
    live.mkdir = _brokered_os_mkdir;
    live.mkdir_at = brokered_mkdir_at;
    live.makedirs = _brokered_os_makedirs;
    live.rename = _brokered_os_rename;
    live.rename_at = brokered_rename_at;
    live.replace = _brokered_os_replace;
    live.replace_at = brokered_replace_at;
    live.chmod = _brokered_os_chmod;
    live.chmod_at = brokered_chmod_at;
    live.link = _brokered_os_link;
    live.link_at = brokered_link_at;
    live.symlink = _brokered_os_symlink;
    live.symlink_at = brokered_symlink_at;
    live.copyfile = _brokered_copy_file;
    live.copyfile_links = brokered_copyfile_links;
    live.copytree = _brokered_copy_tree;
    live.copytree_with = brokered_copytree_with;
    live.path_mkdir = _brokered_path_mkdir;
    live.path_touch = _brokered_path_touch;
  }
  if (safe_delete_on) {
    live.remove = _safe_remove;
    live.unlink = safe_unlink;
    live.unlink_at = safe_unlink_at;
    live.rmdir = _safe_rmdir;
    live.rmdir_at = safe_rmdir_at;
    live.rmtree = _safe_remove_tree;
    live.rmtree_at = safe_remove_tree_at;
    live.path_unlink = _safe_path_unlink;
    live.path_rmdir = _safe_path_rmdir;
  } else if (broker_on) {
    // Tree removal and the path-object unlink stay native here.
    live.remove = _native_remove_with_sandbox_diagnostic;
    live.unlink = _native_unlink_with_sandbox_diagnostic;
    live.unlink_at = native_unlink_at_with_sandbox_diagnostic;
    live.rmdir = _native_rmdir_with_sandbox_diagnostic;
    live.rmdir_at = native_rmdir_at_with_sandbox_diagnostic;
    live.path_rmdir = _native_path_rmdir_with_sandbox_diagnostic;
  }
}

}  // namespace guard
