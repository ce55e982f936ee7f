// The process's replaceable table of file primitives.
//
// Every file operation of the application goes through `primitives()`. Natively each entry
// points at the operating-system call; the safe-delete guard saves these native entries at
// start-up and may install its own wrappers in their place. Nothing outside this table and the
// guard calls the OS deletion calls directly.
//
// Convention: int-returning entries give 0 on success and -1 with `errno` set on failure, like
// the POSIX calls they stand for. When a failure comes from the guard itself (a refused broker
// request, a failed move to the trash) `guard::last_failure()` (guard/failure.hpp) describes it
// with its message.
//
// Most primitives have a short entry for everyday use and a full entry (`*_at`, `*_links`,
// `*_with`) that takes every option of the primitive: a directory handle, the follow-links
// flag, the tree-copy options. Both kinds are saved and wrapped alike.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
// Windows' "not inherited by child processes" is what close-on-exec means there. Descriptors
// opened through the table are always binary on Windows.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#endif

namespace guard {

//! Stands for "no directory handle" in the entries that take one. Any other value, including
//! AT_FDCWD, counts as a handle given by the caller.
inline constexpr int kNoDirFd = -1;

//! Called by tree removal for each failing step: (operation name, path, errno).
using RmtreeOnError = std::function<void(const char* op, const char* path, int err)>;
//! Per-file copy used by tree copy.
using CopyFunction = int (*)(const char* src, const char* dst);
//! Tree-copy filter: given a directory and its entry names, the names to leave out.
using CopyTreeIgnore = std::function<std::vector<std::string>(
    const std::string& dir, const std::vector<std::string>& names)>;

//! Options of the tree copy; the defaults copy files with their metadata, follow links and
//! refuse an existing destination.
struct CopyTreeOptions {
  //! Recreate symbolic links as links instead of copying what they point to.
  bool symlinks = false;
  CopyTreeIgnore ignore;
  //! Per-file copy; null means the native `copy2`.
  CopyFunction copy_function = nullptr;
  //! Skip links whose target is missing instead of failing on them.
  bool ignore_dangling_symlinks = false;
  //! Copy into an existing destination directory.
  bool dirs_exist_ok = false;
};

struct FilePrimitives {
  //! General stream open (C stdio).
  std::FILE* (*fopen)(const char* path, const char* mode);
  //! The C++ stream library's open; null with `errno` set on failure.
  std::unique_ptr<std::fstream> (*stream_open)(const char* path, std::ios::openmode mode);
  //! Descriptor open.
  int (*open)(const char* path, int flags, mode_t mode);
  //! Deletes a file, link or other non-directory, exactly like `unlink`.
  int (*remove)(const char* path);
  int (*unlink)(const char* path);
  int (*rmdir)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  //! Recursive directory creation; an existing directory is fine when `exist_ok`.
  int (*makedirs)(const char* path, mode_t mode, bool exist_ok);
  //! Rename that fails where the platform refuses to replace (POSIX rename replaces).
  int (*rename)(const char* src, const char* dst);
  //! Rename that atomically replaces an existing destination.
  int (*replace)(const char* src, const char* dst);
  int (*chmod)(const char* path, mode_t mode);
  int (*link)(const char* src, const char* dst);
  int (*symlink)(const char* target, const char* link_path);
  //! Recursive tree removal. With `ignore_errors` failures are skipped; otherwise each one is
  //! passed to `onerror` when given, else the removal stops with -1.
  int (*rmtree)(const char* path, bool ignore_errors, const RmtreeOnError* onerror);
  //! Copies the bytes of a file.
  int (*copyfile)(const char* src, const char* dst);
  //! Copies a file with its permission bits and times.
  int (*copy2)(const char* src, const char* dst);
  //! Copies a tree; `copy_function` null means the native `copy2`.
  int (*copytree)(const char* src, const char* dst, CopyFunction copy_function);
  //! Path-object style operations.
  int (*path_unlink)(const char* path, bool missing_ok);
  int (*path_rmdir)(const char* path);
  int (*path_mkdir)(const char* path, mode_t mode, bool parents, bool exist_ok);
  int (*path_touch)(const char* path, mode_t mode, bool exist_ok);

  // Full entries. A relative path is taken relative to `dir_fd` when one is given.

  //! Descriptor open relative to a directory handle.
  int (*open_at)(int dir_fd, const char* path, int flags, mode_t mode);
  //! `remove`/`unlink` of a non-directory relative to a directory handle.
  int (*unlink_at)(int dir_fd, const char* path);
  int (*rmdir_at)(int dir_fd, const char* path);
  int (*mkdir_at)(int dir_fd, const char* path, mode_t mode);
  int (*rename_at)(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst);
  int (*replace_at)(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst);
  //! With `follow_symlinks` false a link at the last component is changed itself.
  int (*chmod_at)(int dir_fd, const char* path, mode_t mode, bool follow_symlinks);
  //! With `follow_symlinks` true a source that is a link is resolved first.
  int (*link_at)(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst,
                 bool follow_symlinks);
  //! `target_is_directory` matters only where links to directories differ (Windows).
  int (*symlink_at)(const char* target, const char* link_path, bool target_is_directory,
                    int dir_fd);
  int (*rmtree_at)(const char* path, bool ignore_errors, const RmtreeOnError* onerror, int dir_fd);
  //! With `follow_symlinks` false a source link is recreated as a link.
  int (*copyfile_links)(const char* src, const char* dst, bool follow_symlinks);
  int (*copytree_with)(const char* src, const char* dst, const CopyTreeOptions& options);
};

//! The live table that application code calls through.
FilePrimitives& primitives();

//! The operating-system entries, never replaced.
const FilePrimitives& native_primitives();

}  // namespace guard
