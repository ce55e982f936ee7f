/*
 * Wraps the table's deletion primitives so that deleting an existing item of a suitable type moves
 * it to the trash through `_try_trash`. Every other case falls back to the saved native entry.
 * Each public `safe`/`_safe` wrapper binds its native call in a closure and passes it, with a
 * `Deletion` kind, to `safe_delete`. That function resolves the path, checks the bypass and replay
 * state, checks the item's type with `lstat`, and then either trashes the item or defers to the
 * native call. The `native…_with_sandbox_diagnostic` wrappers run the native call directly; on
 * EPERM they write one sandbox denial line and mark it in the thread's last failure, so an
 * enclosing wrapper does not repeat it.
 */
#include "guard/delete_wrappers.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "guard/bypass.hpp"
#include "guard/failure.hpp"
#include "guard/paths.hpp"
#include "guard/reports.hpp"
#include "guard/state.hpp"
#include "guard/trash_order.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace guard {
namespace {

using Native = std::function<int()>;

// The kind decides which item types may be trashed, whether a missing path can succeed, and
// whether the tree-removal error rules apply to a failed move to the trash.
enum class Deletion { remove, rmdir, tree, path_unlink, path_rmdir };

// Carries tree removal's error options into `safe_delete`, so a failed move to the trash is
// handled the way native tree removal would handle it; other kinds pass an empty value.
struct TreeErrors {
  bool ignore_errors = false;
  // Borrowed from the caller and read only during the call; null means no callback.
  const RmtreeOnError* onerror = nullptr;
};

// A directory that cannot be opened counts as non-empty, so its rmdir goes native and fails or
// succeeds there. A directory holding only "." and ".." gives false.
bool has_entries_or_unlistable(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return true;
  bool any = false;
  // Stops at the first real entry, since one is enough to refuse trashing.
  while (dirent* entry = ::readdir(handle)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      any = true;
      break;
    }
  }
  ::closedir(handle);
  return any;
}

// Whether the primitive can trash an item of this type; anything else goes native and fails
// (or succeeds) there in the native way.
bool trashable(Deletion kind, const struct stat& st, const std::string& path) {
  // The mode comes from `lstat`, so a symbolic link to a directory is not a directory here:
  // remove/unlink trash the link itself, while tree removal of such a link goes native.
  bool is_dir = S_ISDIR(st.st_mode);
  switch (kind) {
    case Deletion::remove:
    case Deletion::path_unlink:
      return !is_dir;
    case Deletion::tree:
      return is_dir;
    case Deletion::rmdir:
    case Deletion::path_rmdir:
      // Only an empty directory is trashed by rmdir. For example, a directory holding one file
      // goes native, and the caller gets the native error.
      return is_dir && !has_entries_or_unlistable(path);
  }
  // Reached only for a value outside the enumerators, which then goes native.
  return false;
}

// Returns 0 when the item was trashed or counts as already gone. Otherwise it returns the native
// result or -1 with errno set; `last_failure()` describes a trash failure.
int safe_delete(Deletion kind, const char* path, bool dir_handle_given, bool missing_ok,
                TreeErrors tree, const Native& native) {
  clear_last_failure();
  // A given directory handle makes the path relative to it, which `abspath` cannot resolve, so
  // such calls go native, as do null and empty paths.
  if (dir_handle_given || path == nullptr || *path == '\0') return native();
  // The bypass check, the replay lookup, `lstat` and the trash move all see this same absolute
  // form.
  std::string absolute = abspath(path);
  if (_should_bypass_safe_delete(absolute)) return native();

  struct stat st {};
  if (::lstat(absolute.c_str(), &st) != 0) {
    // Errors other than ENOENT (EACCES, ENOTDIR and so on) are left for the native call to report.
    if (errno != ENOENT) return native();
    // A missing path that `_was_deleted_before_bulk_replay` recognises counts as already deleted.
    if (_was_deleted_before_bulk_replay(absolute)) return 0;
    // Matches the native path unlink, which forgives ENOENT when `missing_ok` is set.
    if (kind == Deletion::path_unlink && missing_ok) return 0;
    // Any other missing item goes native, so the caller sees the native ENOENT.
    return native();
  }
  if (!trashable(kind, st, absolute)) return native();

  try {
    _try_trash(absolute, kind == Deletion::tree, false);
    return 0;
  } catch (const Failure& failure) {
    // With `ignore_errors`, tree removal reports success even when the move to the trash failed,
    // as the native removal skips failures.
    if (kind == Deletion::tree && tree.ignore_errors) return 0;
    // Checks both that a callback pointer was given and that the function it points to is not
    // empty.
    if (kind == Deletion::tree && tree.onerror != nullptr && *tree.onerror) {
      // Recorded before the callback runs, so the callback can read the message through
      // `last_failure()`.
      set_last_failure(failure);
      (*tree.onerror)(kTreeRemovalOperation, path, failure.code());
      return 0;
    }
    // Stores the failure for the caller and returns -1 with errno set to its code.
    return fail_with(failure);
  }
}

// Runs a native deletion; a sandbox refusal (EPERM) gets its denial line once per error, even
// when one wrapped primitive is carried out through another.
int with_sandbox_diagnostic(const char* path, int dir_fd, const Native& native) {
  clear_last_failure();
  // The record is cleared first, so any failure found afterwards was recorded by a wrapper reached
  // through this native call.
  if (native() == 0) return 0;
  // Saved at once because the lookups and the denial line below may change errno; it is restored
  // before returning.
  int err = errno;
  const Failure* inner = last_failure();
  // When an inner wrapper already wrote the denial line for this same errno, this call stays
  // silent. For example, a primitive carried out through another wrapped primitive yields one
  // line, not two.
  bool already_told =
      inner != nullptr && inner->code() == err && inner->delete_diagnostic_emitted();
  if (err == EPERM && !already_told) {
    _emit_sandbox_delete_denial(path, dir_fd);
    // Keeps the inner failure's message and kind when its code matches; otherwise it builds a
    // system failure, with an empty filename for a null path.
    Failure failure = inner != nullptr && inner->code() == err
                          ? *inner
                          : system_failure(err, path != nullptr ? path : "");
    // The mark lets any enclosing wrapper see that the line is already written.
    failure.mark_delete_diagnostic_emitted();
    set_last_failure(failure);
  }
  errno = err;
  return -1;
}

}  // namespace

int _safe_remove(const char* path) {
  return safe_delete(Deletion::remove, path, false, false, {},
                     [&] { return saved().remove(path); });
}

int safe_unlink(const char* path) {
  return safe_delete(Deletion::remove, path, false, false, {},
                     [&] { return saved().unlink(path); });
}

// Any `dir_fd` other than `kNoDirFd`, AT_FDCWD included, sends the call straight to the native
// entry.
int safe_unlink_at(int dir_fd, const char* path) {
  return safe_delete(Deletion::remove, path, dir_fd != kNoDirFd, false, {},
                     [&] { return saved().unlink_at(dir_fd, path); });
}

int _safe_rmdir(const char* path) {
  return safe_delete(Deletion::rmdir, path, false, false, {}, [&] { return saved().rmdir(path); });
}

int safe_rmdir_at(int dir_fd, const char* path) {
  return safe_delete(Deletion::rmdir, path, dir_fd != kNoDirFd, false, {},
                     [&] { return saved().rmdir_at(dir_fd, path); });
}

// The error options serve both the trash attempt and the native fallback.
int _safe_remove_tree(const char* path, bool ignore_errors, const RmtreeOnError* onerror) {
  return safe_delete(Deletion::tree, path, false, false, {ignore_errors, onerror},
                     [&] { return saved().rmtree(path, ignore_errors, onerror); });
}

int safe_remove_tree_at(const char* path, bool ignore_errors, const RmtreeOnError* onerror,
                        int dir_fd) {
  return safe_delete(Deletion::tree, path, dir_fd != kNoDirFd, false, {ignore_errors, onerror},
                     [&] { return saved().rmtree_at(path, ignore_errors, onerror, dir_fd); });
}

// `missing_ok` is checked by `safe_delete` for a missing path and also forwarded to the native
// entry.
int _safe_path_unlink(const char* path, bool missing_ok) {
  return safe_delete(Deletion::path_unlink, path, false, missing_ok, {},
                     [&] { return saved().path_unlink(path, missing_ok); });
}

int _safe_path_rmdir(const char* path) {
  return safe_delete(Deletion::path_rmdir, path, false, false, {},
                     [&] { return saved().path_rmdir(path); });
}

// No trash attempt: the native call runs as is, with only the EPERM diagnostic added.
int _native_remove_with_sandbox_diagnostic(const char* path) {
  return with_sandbox_diagnostic(path, kNoDirFd, [&] { return saved().remove(path); });
}

int _native_unlink_with_sandbox_diagnostic(const char* path) {
  return with_sandbox_diagnostic(path, kNoDirFd, [&] { return saved().unlink(path); });
}

int native_unlink_at_with_sandbox_diagnostic(int dir_fd, const char* path) {
  return with_sandbox_diagnostic(path, dir_fd, [&] { return saved().unlink_at(dir_fd, path); });
}

int _native_rmdir_with_sandbox_diagnostic(const char* path) {
  return with_sandbox_diagnostic(path, kNoDirFd, [&] { return saved().rmdir(path); });
}

int native_rmdir_at_with_sandbox_diagnostic(int dir_fd, const char* path) {
  return with_sandbox_diagnostic(path, dir_fd, [&] { return saved().rmdir_at(dir_fd, path); });
}

int _native_path_rmdir_with_sandbox_diagnostic(const char* path) {
  return with_sandbox_diagnostic(path, kNoDirFd, [&] { return saved().path_rmdir(path); });
}

}  // namespace guard
