// The process's replaceable table of file primitives.
//
// Every file operation of the application goes through `primitives()`. Natively each entry
// points at the operating-system call; the safe-delete guard saves these native entries at
// start-up and may install its own wrappers in their place. Nothing outside this table and the
// guard calls the OS deletion calls directly.
//
// Convention: int-returning entries give 0 on success and -1 with `errno` set on failure, like
// the POSIX calls they stand for.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

namespace guard {

//! Called by tree removal for each failing step: (operation name, path, errno).
using RmtreeOnError = std::function<void(const char* op, const char* path, int err)>;
//! Per-file copy used by tree copy.
using CopyFunction = int (*)(const char* src, const char* dst);

struct FilePrimitives {
  //! General stream open (C stdio).
  std::FILE* (*fopen)(const char* path, const char* mode);
  //! The C++ stream library's open; null with `errno` set on failure.
  std::unique_ptr<std::fstream> (*stream_open)(const char* path, std::ios::openmode mode);
  //! Descriptor open.
  int (*open)(const char* path, int flags, mode_t mode);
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
  //! Copies a tree; `copy_function` null means the table's `copy2`.
  int (*copytree)(const char* src, const char* dst, CopyFunction copy_function);
  //! Path-object style operations.
  int (*path_unlink)(const char* path, bool missing_ok);
  int (*path_rmdir)(const char* path);
  int (*path_mkdir)(const char* path, mode_t mode, bool parents, bool exist_ok);
  int (*path_touch)(const char* path, mode_t mode, bool exist_ok);
};

//! The live table that application code calls through.
FilePrimitives& primitives();

//! The operating-system entries, never replaced.
const FilePrimitives& native_primitives();

}  // namespace guard
