// Native entries of the file-primitive table: thin layers over the POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "guard/file_primitives.hpp"
#include "guard/native_ops.hpp"

namespace guard {
namespace {

using native::at_dir;

// Follows links through `stat`, so an existing link to a directory also counts as a directory.
bool is_directory(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* native_fopen(const char* path, const char* mode) {
  return std::fopen(path, mode);
}

std::unique_ptr<std::fstream> native_stream_open(const char* path, std::ios::openmode mode) {
  auto stream = std::make_unique<std::fstream>();
  // A failed stream open need not set errno, so it is cleared first and EIO is substituted when it
  // is still 0, keeping the rule that a null result comes with errno set.
  errno = 0;
  stream->open(path, mode);
  if (!stream->is_open()) {
    if (errno == 0) errno = EIO;
    return nullptr;
  }
  return stream;
}

int native_open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
// Like unlink: a directory is never removed through this entry, whatever C's remove() does.
int native_remove(const char* path) {
  // `unlink` fails on a directory, so this entry never removes one.
  return ::unlink(path);
}
int native_unlink(const char* path) {
  return ::unlink(path);
}
int native_rmdir(const char* path) {
  return ::rmdir(path);
}
int native_mkdir(const char* path, mode_t mode) {
  return ::mkdir(path, mode);
}
int native_rename(const char* src, const char* dst) {
  return ::rename(src, dst);
}
int native_replace(const char* src, const char* dst) {
  // POSIX `rename` already replaces an existing destination atomically, so both entries make the
  // same call.
  return ::rename(src, dst);
}
int native_chmod(const char* path, mode_t mode) {
  return ::chmod(path, mode);
}
// A link made through the short entry follows a source link, as the full entry does by
// default.
int native_link(const char* src, const char* dst) {
  // `AT_SYMLINK_FOLLOW` makes a source that is a link produce a hard link to its target.
  return ::linkat(AT_FDCWD, src, AT_FDCWD, dst, AT_SYMLINK_FOLLOW);
}
int native_symlink(const char* target, const char* link_path) {
  return ::symlink(target, link_path);
}

int native_rmtree(const char* path, bool ignore_errors, const RmtreeOnError* onerror) {
  // `kNoDirFd` makes the path be taken as given, with no directory handle.
  return native::rmtree_at(path, ignore_errors, onerror, kNoDirFd);
}

int native_copytree(const char* src, const char* dst, CopyFunction copy_function) {
  // The other options keep their defaults: follow links, no filter, and refuse an existing
  // destination.
  CopyTreeOptions options;
  options.copy_function = copy_function;
  return native::copytree_with(src, dst, options);
}

int native_path_unlink(const char* path, bool missing_ok) {
  if (::unlink(path) == 0) return 0;
  // Only ENOENT is forgiven; any other unlink errno is kept for the caller.
  if (missing_ok && errno == ENOENT) return 0;
  return -1;
}

int native_path_rmdir(const char* path) {
  return ::rmdir(path);
}

int native_path_mkdir(const char* path, mode_t mode, bool parents, bool exist_ok) {
  if (parents) return native::makedirs(path, mode, exist_ok);
  if (::mkdir(path, mode) == 0) return 0;
  // An existing non-directory is still an error even with `exist_ok`.
  if (errno == EEXIST && exist_ok && is_directory(path)) return 0;
  return -1;
}

int native_path_touch(const char* path, mode_t mode, bool exist_ok) {
  // With `exist_ok`, an existing path only has its times set to now; if that fails, for example
  // because the path is missing, it is created below.
  if (exist_ok && ::utimensat(AT_FDCWD, path, nullptr, 0) == 0) return 0;
  // Without `exist_ok`, `O_EXCL` makes an existing path fail with EEXIST.
  int flags = O_CREAT | O_WRONLY | O_CLOEXEC | (exist_ok ? 0 : O_EXCL);
  int fd = ::open(path, flags, mode);
  if (fd < 0) return -1;
  ::close(fd);
  return 0;
}

int native_open_at(int dir_fd, const char* path, int flags, mode_t mode) {
  return ::openat(at_dir(dir_fd), path, flags, mode);
}
int native_unlink_at(int dir_fd, const char* path) {
  return ::unlinkat(at_dir(dir_fd), path, 0);
}
int native_rmdir_at(int dir_fd, const char* path) {
  // `AT_REMOVEDIR` makes `unlinkat` act as rmdir.
  return ::unlinkat(at_dir(dir_fd), path, AT_REMOVEDIR);
}
int native_mkdir_at(int dir_fd, const char* path, mode_t mode) {
  return ::mkdirat(at_dir(dir_fd), path, mode);
}
int native_rename_at(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst) {
  return ::renameat(at_dir(src_dir_fd), src, at_dir(dst_dir_fd), dst);
}
int native_chmod_at(int dir_fd, const char* path, mode_t mode, bool follow_symlinks) {
  // With `follow_symlinks` false, a link at the last component has its own mode changed.
  return ::fchmodat(at_dir(dir_fd), path, mode, follow_symlinks ? 0 : AT_SYMLINK_NOFOLLOW);
}
int native_link_at(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst,
                   bool follow_symlinks) {
  return ::linkat(at_dir(src_dir_fd), src, at_dir(dst_dir_fd), dst,
                  follow_symlinks ? AT_SYMLINK_FOLLOW : 0);
}
// The directory flag has no effect on POSIX links.
int native_symlink_at(const char* target, const char* link_path, bool /*target_is_directory*/,
                      int dir_fd) {
  return ::symlinkat(target, at_dir(dir_fd), link_path);
}

// `replace_at` shares `native_rename_at` for the same reason that `replace` shares `rename`.
constexpr FilePrimitives kNative = {
    .fopen = native_fopen,
    .stream_open = native_stream_open,
    .open = native_open,
    .remove = native_remove,
    .unlink = native_unlink,
    .rmdir = native_rmdir,
    .mkdir = native_mkdir,
    .makedirs = native::makedirs,
    .rename = native_rename,
    .replace = native_replace,
    .chmod = native_chmod,
    .link = native_link,
    .symlink = native_symlink,
    .rmtree = native_rmtree,
    .copyfile = native::copyfile,
    .copy2 = native::copy2,
    .copytree = native_copytree,
    .path_unlink = native_path_unlink,
    .path_rmdir = native_path_rmdir,
    .path_mkdir = native_path_mkdir,
    .path_touch = native_path_touch,
    .open_at = native_open_at,
    .unlink_at = native_unlink_at,
    .rmdir_at = native_rmdir_at,
    .mkdir_at = native_mkdir_at,
    .rename_at = native_rename_at,
    .replace_at = native_rename_at,
    .chmod_at = native_chmod_at,
    .link_at = native_link_at,
    .symlink_at = native_symlink_at,
    .rmtree_at = native::rmtree_at,
    .copyfile_links = native::copyfile_links,
    .copytree_with = native::copytree_with,
};

}  // namespace

const FilePrimitives& native_primitives() {
  return kNative;
}

FilePrimitives& primitives() {
  // Starts as a copy of the native table on first use; entries installed into it never alter
  // `kNative`, which `native_primitives()` keeps returning.
  static FilePrimitives live = kNative;
  return live;
}

}  // namespace guard
