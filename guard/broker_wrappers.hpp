// The broker's wrappers of the open and host-operation primitives, in the shape of the
// file-primitive table's entries. Each falls back to the entry saved when the guard started.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "guard/file_primitives.hpp"

namespace guard {

//! "write" when the stream mode contains w, a, x or +; an absent or empty mode reads.
std::string _broker_operation_for_mode(const char* mode);
//! "write" for a stream-library open mode that writes, appends or truncates.
std::string _broker_operation_for_openmode(std::ios::openmode mode);
//! "write" when any flag that writes or creates is set.
std::string _broker_operation_for_flags(int flags);

std::FILE* brokered_fopen(const char* path, const char* mode);
std::unique_ptr<std::fstream> brokered_stream_open(const char* path, std::ios::openmode mode);

int _brokered_os_open(const char* path, int flags, mode_t mode);
int brokered_open_at(int dir_fd, const char* path, int flags, mode_t mode);

int _brokered_os_mkdir(const char* path, mode_t mode);
int brokered_mkdir_at(int dir_fd, const char* path, mode_t mode);
int _brokered_os_makedirs(const char* path, mode_t mode, bool exist_ok);
int _brokered_os_rename(const char* src, const char* dst);
int brokered_rename_at(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst);
int _brokered_os_replace(const char* src, const char* dst);
int brokered_replace_at(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst);
int _brokered_os_chmod(const char* path, mode_t mode);
int brokered_chmod_at(int dir_fd, const char* path, mode_t mode, bool follow_symlinks);
int _brokered_os_link(const char* src, const char* dst);
int brokered_link_at(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst,
                     bool follow_symlinks);
int _brokered_os_symlink(const char* target, const char* link_path);
int brokered_symlink_at(const char* target, const char* link_path, bool target_is_directory,
                        int dir_fd);
int _brokered_copy_file(const char* src, const char* dst);
int brokered_copyfile_links(const char* src, const char* dst, bool follow_symlinks);
int _brokered_copy_tree(const char* src, const char* dst, CopyFunction copy_function);
int brokered_copytree_with(const char* src, const char* dst, const CopyTreeOptions& options);
int _brokered_path_mkdir(const char* path, mode_t mode, bool parents, bool exist_ok);
int _brokered_path_touch(const char* path, mode_t mode, bool exist_ok);

}  // namespace guard
