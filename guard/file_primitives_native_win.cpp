// Windows form of the native entries of the file-primitive table: the UTF-16 calls, with paths
// converted from UTF-8 at the call, so that Chinese folder and file names work. Entries that
// take a directory handle accept only kNoDirFd (Windows has no directory descriptors); any
// other handle fails with ENOSYS.
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "guard/file_primitives.hpp"
#include "guard/native_ops.hpp"
#include "guard/wide_path.hpp"

namespace guard {
namespace {

using win::widen;

// GetFileAttributesW follows a link to its target, so a link to a directory also counts as a
// directory; a path that cannot be queried gives false.
bool is_directory_path(const std::wstring& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Shared failure for the *_at entries when they are given a real directory handle: it sets ENOSYS
// and returns -1, the usual failure value of these entries.
int no_dir_handles() {
  errno = ENOSYS;
  return -1;
}

// Opened with every sharing mode, as POSIX files are: a reader never stops config.json from
// being replaced (MoveFileExW) or a file from being deleted under it.
std::FILE* native_fopen(const char* path, const char* mode) {
  // The mode is read as fopen reads it: the first character picks read, write or append, and '+',
  // 'x' and 'b' may appear anywhere after it. For example, "rb+" gives GENERIC_READ |
  // GENERIC_WRITE, OPEN_EXISTING and _O_RDWR | _O_BINARY.
  std::string m(mode);
  bool plus = m.find('+') != std::string::npos;
  DWORD access = 0;
  DWORD creation = 0;
  int flags = 0;
  switch (m.empty() ? '\0' : m[0]) {
    case 'r':
      access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
      creation = OPEN_EXISTING;
      flags = plus ? _O_RDWR : _O_RDONLY;
      break;
    case 'w':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      // With 'x' the open fails when the file already exists, instead of truncating it.
      creation = m.find('x') != std::string::npos ? CREATE_NEW : CREATE_ALWAYS;
      flags = plus ? _O_RDWR : _O_WRONLY;
      break;
    case 'a':
      // FILE_APPEND_DATA without GENERIC_WRITE makes every write land at the end of the file, and
      // OPEN_ALWAYS creates a missing file, as fopen's append does.
      access = FILE_APPEND_DATA | (plus ? GENERIC_READ : 0);
      creation = OPEN_ALWAYS;
      flags = (plus ? _O_RDWR : _O_WRONLY) | _O_APPEND;
      break;
    // An empty mode, or an unknown first character, is refused before any file is touched.
    default:
      errno = EINVAL;
      return nullptr;
  }
  // Without _O_BINARY the descriptor takes the CRT's default translation mode.
  if (m.find('b') != std::string::npos) flags |= _O_BINARY;
  std::wstring wide = widen(path);
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD code = 0;
  // While a file is being replaced its name is briefly refused (access denied); a reader tries
  // again for a few milliseconds rather than take the file for missing.
  for (int attempt = 0; attempt < 50; ++attempt) {
    handle = ::CreateFileW(wide.c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    code = ::GetLastError();
    // Access denied on a directory never goes away, so it ends the retries at once; every other
    // error is final as well.
    if (code != ERROR_ACCESS_DENIED || is_directory_path(wide)) break;
    ::Sleep(0);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    errno = win::errno_for(code);
    return nullptr;
  }
  // On success the CRT descriptor owns the handle, so the handle is closed here only when this
  // call fails.
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  // _fdopen gets the caller's mode string so that the stream matches the descriptor's flags; if it
  // fails, closing fd also closes the handle.
  std::FILE* file = ::_fdopen(fd, mode);
  if (file == nullptr) ::_close(fd);
  return file;
}

std::unique_ptr<std::fstream> native_stream_open(const char* path, std::ios::openmode mode) {
  auto stream = std::make_unique<std::fstream>();
  // fstream reports failure only through is_open, so errno is cleared first; a failed open that
  // set no errno is reported as EIO.
  errno = 0;
  // Opening through a std::filesystem::path built from the wide string keeps non-ASCII names
  // intact.
  stream->open(std::filesystem::path(widen(path)), mode);
  if (!stream->is_open()) {
    if (errno == 0) errno = EIO;
    return nullptr;
  }
  return stream;
}

int native_open(const char* path, int flags, mode_t mode) {
  // Binary is the default unless text is asked for, so bytes pass through unchanged, as they do on
  // POSIX.
  if ((flags & _O_TEXT) == 0) flags |= _O_BINARY;
  // Only the owner-write bit matters: 0644 gives a file that can be read and written, and 0444
  // gives a read-only file.
  int permission = (mode & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  return ::_wopen(widen(path).c_str(), flags, permission);
}

// Like unlink: a directory is never removed through this entry.
int native_unlink(const char* path) {
  std::wstring wide = widen(path);
  if (::DeleteFileW(wide.c_str())) return 0;
  DWORD code = ::GetLastError();
  // DeleteFileW fails on a directory with access denied, and checking the path turns that case
  // into EISDIR, as unlink reports. Access denied on a file keeps its own mapping.
  errno = code == ERROR_ACCESS_DENIED && is_directory_path(wide) ? EISDIR : win::errno_for(code);
  return -1;
}
int native_rmdir(const char* path) {
  // Removes only an empty directory; on failure, errno comes from the last Windows error.
  if (::RemoveDirectoryW(widen(path).c_str())) return 0;
  return win::fail_with_last_error();
}
int native_mkdir(const char* path, mode_t /*mode*/) {
  // mode is ignored; passing nullptr security attributes gives the new directory the default
  // security.
  if (::CreateDirectoryW(widen(path).c_str(), nullptr)) return 0;
  return win::fail_with_last_error();
}
// Windows refuses to rename onto an existing name unless told to replace it.
int native_rename(const char* src, const char* dst) {
  if (::MoveFileExW(widen(src).c_str(), widen(dst).c_str(), 0)) return 0;
  return win::fail_with_last_error();
}
// A file that another thread or process has open cannot be replaced on Windows; readers hold
// config.json for moments only, so the replacement is tried again for up to about a second.
int native_replace(const char* src, const char* dst) {
  std::wstring from = widen(src);
  std::wstring to = widen(dst);
  // With MOVEFILE_WRITE_THROUGH the call returns only after the move has been flushed to disk.
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
    DWORD code = ::GetLastError();
    // Only access denied and sharing violation are retried, since both come from another open
    // handle. Attempt 200 is the last, so the sleeps add up to 20 of 0 ms plus 180 of 5 ms, about
    // 900 ms.
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt >= 200) {
      errno = win::errno_for(code);
      return -1;
    }
    ::Sleep(attempt < 20 ? 0 : 5);
  }
}
int native_chmod(const char* path, mode_t mode) {
  // Same owner-write mapping as native_open: 0600 gives a writable file, and 0400 a read-only one.
  int permission = (mode & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  return ::_wchmod(widen(path).c_str(), permission);
}
int native_link(const char* src, const char* dst) {
  // CreateHardLinkW takes the new name first, so dst goes before src.
  if (::CreateHardLinkW(widen(dst).c_str(), widen(src).c_str(), nullptr)) return 0;
  return win::fail_with_last_error();
}
int native_symlink_kind(const char* target, const char* link_path, bool target_is_directory) {
  // Unprivileged creation lets a non-administrator make links where the system allows it. Windows
  // records whether a link is for a file or a directory, so the kind must be chosen here.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (target_is_directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (::CreateSymbolicLinkW(widen(link_path).c_str(), widen(target).c_str(), flags)) return 0;
  return win::fail_with_last_error();
}
int native_symlink(const char* target, const char* link_path) {
  // The POSIX-style entry cannot say that the target is a directory, so it always makes a file
  // link.
  return native_symlink_kind(target, link_path, false);
}

int native_rmtree(const char* path, bool ignore_errors, const RmtreeOnError* onerror) {
  // kNoDirFd makes rmtree_at resolve the path by itself.
  return native::rmtree_at(path, ignore_errors, onerror, kNoDirFd);
}

int native_copytree(const char* src, const char* dst, CopyFunction copy_function) {
  // Every option other than the copy function keeps its default.
  CopyTreeOptions options;
  options.copy_function = copy_function;
  return native::copytree_with(src, dst, options);
}

int native_path_unlink(const char* path, bool missing_ok) {
  if (native_unlink(path) == 0) return 0;
  // With missing_ok, a file that is already gone counts as removed.
  if (missing_ok && errno == ENOENT) return 0;
  return -1;
}

int native_path_mkdir(const char* path, mode_t mode, bool parents, bool exist_ok) {
  // With parents, the recursive form handles exist_ok itself.
  if (parents) return native::makedirs(path, mode, exist_ok);
  if (native_mkdir(path, mode) == 0) return 0;
  // EEXIST is accepted only when the existing entry is a directory, so a file of that name still
  // fails.
  if (errno == EEXIST && exist_ok && is_directory_path(widen(path))) return 0;
  return -1;
}

int native_path_touch(const char* path, mode_t mode, bool exist_ok) {
  // With exist_ok, an existing file only has its times set to now. If that fails, for example
  // because the file is missing, the file is created below.
  if (exist_ok && ::_wutime(widen(path).c_str(), nullptr) == 0) return 0;
  // Without exist_ok, O_EXCL makes an existing file fail with EEXIST.
  int flags = O_CREAT | O_WRONLY | O_CLOEXEC | (exist_ok ? 0 : O_EXCL);
  int fd = native_open(path, flags, mode);
  if (fd < 0) return -1;
  ::_close(fd);
  return 0;
}

int native_open_at(int dir_fd, const char* path, int flags, mode_t mode) {
  // Each _at entry works only with kNoDirFd, and then the path is used as given.
  return dir_fd == kNoDirFd ? native_open(path, flags, mode) : no_dir_handles();
}
int native_unlink_at(int dir_fd, const char* path) {
  return dir_fd == kNoDirFd ? native_unlink(path) : no_dir_handles();
}
int native_rmdir_at(int dir_fd, const char* path) {
  return dir_fd == kNoDirFd ? native_rmdir(path) : no_dir_handles();
}
int native_mkdir_at(int dir_fd, const char* path, mode_t mode) {
  return dir_fd == kNoDirFd ? native_mkdir(path, mode) : no_dir_handles();
}
int native_rename_at(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst) {
  // Both handles must be kNoDirFd; a single real handle is enough to fail with ENOSYS.
  if (src_dir_fd != kNoDirFd || dst_dir_fd != kNoDirFd) return no_dir_handles();
  return native_rename(src, dst);
}
int native_replace_at(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst) {
  if (src_dir_fd != kNoDirFd || dst_dir_fd != kNoDirFd) return no_dir_handles();
  return native_replace(src, dst);
}
int native_chmod_at(int dir_fd, const char* path, mode_t mode, bool /*follow_symlinks*/) {
  // follow_symlinks is ignored.
  return dir_fd == kNoDirFd ? native_chmod(path, mode) : no_dir_handles();
}
int native_link_at(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst,
                   bool /*follow_symlinks*/) {
  if (src_dir_fd != kNoDirFd || dst_dir_fd != kNoDirFd) return no_dir_handles();
  return native_link(src, dst);
}
int native_symlink_at(const char* target, const char* link_path, bool target_is_directory,
                      int dir_fd) {
  if (dir_fd != kNoDirFd) return no_dir_handles();
  return native_symlink_kind(target, link_path, target_is_directory);
}

// This is the unaltered native table. remove and unlink share native_unlink, and path_rmdir is
// plain native_rmdir.
constexpr FilePrimitives kNative = {
    .fopen = native_fopen,
    .stream_open = native_stream_open,
    .open = native_open,
    .remove = native_unlink,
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
    .path_rmdir = native_rmdir,
    .path_mkdir = native_path_mkdir,
    .path_touch = native_path_touch,
    .open_at = native_open_at,
    .unlink_at = native_unlink_at,
    .rmdir_at = native_rmdir_at,
    .mkdir_at = native_mkdir_at,
    .rename_at = native_rename_at,
    .replace_at = native_replace_at,
    .chmod_at = native_chmod_at,
    .link_at = native_link_at,
    .symlink_at = native_symlink_at,
    .rmtree_at = native::rmtree_at,
    .copyfile_links = native::copyfile_links,
    .copytree_with = native::copytree_with,
};

}  // namespace

const FilePrimitives& native_primitives() {
  // This is always the native table, even after install_wrappers has replaced entries in the live
  // table.
  return kNative;
}

FilePrimitives& primitives() {
  // Copied from kNative on first call. install_wrappers writes into this copy, and every later
  // caller sees its current entries.
  static FilePrimitives live = kNative;
  return live;
}

}  // namespace guard
