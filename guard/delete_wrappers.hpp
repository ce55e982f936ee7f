// The deletion wrappers that take the place of the table's deletion entries when the trash
// diversion is on, and the denial diagnostics installed instead when only the broker is on.
#pragma once

#include "guard/file_primitives.hpp"

namespace guard {

int _safe_remove(const char* path);
int safe_unlink(const char* path);
int safe_unlink_at(int dir_fd, const char* path);
int _safe_rmdir(const char* path);
int safe_rmdir_at(int dir_fd, const char* path);
int _safe_remove_tree(const char* path, bool ignore_errors, const RmtreeOnError* onerror);
int safe_remove_tree_at(const char* path, bool ignore_errors, const RmtreeOnError* onerror,
                        int dir_fd);
int _safe_path_unlink(const char* path, bool missing_ok);
int _safe_path_rmdir(const char* path);

int _native_remove_with_sandbox_diagnostic(const char* path);
int _native_unlink_with_sandbox_diagnostic(const char* path);
int native_unlink_at_with_sandbox_diagnostic(int dir_fd, const char* path);
int _native_rmdir_with_sandbox_diagnostic(const char* path);
int native_rmdir_at_with_sandbox_diagnostic(int dir_fd, const char* path);
int _native_path_rmdir_with_sandbox_diagnostic(const char* path);

//! The name a tree-removal error callback receives for a failed move to the trash.
inline constexpr const char* kTreeRemovalOperation = "rmtree";

}  // namespace guard
