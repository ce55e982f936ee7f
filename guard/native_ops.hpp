// Native implementations of the composite primitives (directory creation with parents, tree
// removal, file and tree copies), shared by the native table and by the guard's own moves.
#pragma once

#include <sys/types.h>

#include "guard/file_primitives.hpp"

namespace guard::native {

int makedirs(const char* path, mode_t mode, bool exist_ok);
int rmtree_at(const char* path, bool ignore_errors, const RmtreeOnError* onerror, int dir_fd);
int copyfile(const char* src, const char* dst);
int copyfile_links(const char* src, const char* dst, bool follow_symlinks);
int copy2(const char* src, const char* dst);
int copytree_with(const char* src, const char* dst, const CopyTreeOptions& options);

//! The directory handle to pass to the *at() calls: AT_FDCWD when none was given.
int at_dir(int dir_fd);

}  // namespace guard::native
