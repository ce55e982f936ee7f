// Native entries of the file-primitive table: thin layers over the POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "guard/file_primitives.hpp"

namespace guard {
namespace {

std::FILE* native_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }

std::unique_ptr<std::fstream> native_stream_open(const char* path, std::ios::openmode mode) {
  auto stream = std::make_unique<std::fstream>();
  errno = 0;
  stream->open(path, mode);
  if (!stream->is_open()) {
    if (errno == 0) errno = EIO;
    return nullptr;
  }
  return stream;
}

int native_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int native_remove(const char* path) { return std::remove(path); }
int native_unlink(const char* path) { return ::unlink(path); }
int native_rmdir(const char* path) { return ::rmdir(path); }
int native_mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }

bool is_directory(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int native_makedirs(const char* path, mode_t mode, bool exist_ok) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (is_directory(p.c_str())) {
    if (exist_ok) return 0;
    errno = EEXIST;
    return -1;
  }
  auto slash = p.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = p.substr(0, slash);
    if (!is_directory(parent.c_str()) && native_makedirs(parent.c_str(), 0777, true) != 0)
      return -1;
  }
  if (::mkdir(p.c_str(), mode) == 0) return 0;
  if (errno == EEXIST && exist_ok && is_directory(p.c_str())) return 0;
  return -1;
}

int native_rename(const char* src, const char* dst) { return ::rename(src, dst); }
int native_replace(const char* src, const char* dst) { return ::rename(src, dst); }
int native_chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }
int native_link(const char* src, const char* dst) { return ::link(src, dst); }
int native_symlink(const char* target, const char* link_path) {
  return ::symlink(target, link_path);
}

// Reports one failing step; returns true when the removal should go on.
bool report_rmtree_error(bool ignore_errors, const RmtreeOnError* onerror, const char* op,
                         const std::string& path, int err) {
  if (ignore_errors) return true;
  if (onerror != nullptr && *onerror) {
    (*onerror)(op, path.c_str(), err);
    return true;
  }
  errno = err;
  return false;
}

int rmtree_contents(const std::string& dir, bool ignore_errors, const RmtreeOnError* onerror) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) {
    return report_rmtree_error(ignore_errors, onerror, "scandir", dir, errno) ? 0 : -1;
  }
  while (dirent* entry = ::readdir(handle)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = dir + "/" + name;
    struct stat st {};
    bool is_dir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (is_dir) {
      if (rmtree_contents(child, ignore_errors, onerror) != 0 ||
          (::rmdir(child.c_str()) != 0 &&
           !report_rmtree_error(ignore_errors, onerror, "rmdir", child, errno))) {
        ::closedir(handle);
        return -1;
      }
    } else if (::unlink(child.c_str()) != 0 &&
               !report_rmtree_error(ignore_errors, onerror, "unlink", child, errno)) {
      ::closedir(handle);
      return -1;
    }
  }
  ::closedir(handle);
  return 0;
}

int native_rmtree(const char* path, bool ignore_errors, const RmtreeOnError* onerror) {
  std::string root(path);
  struct stat st {};
  if (::lstat(path, &st) != 0) {
    return report_rmtree_error(ignore_errors, onerror, "lstat", root, errno) ? 0 : -1;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link to a directory is never followed: refusing it keeps the target's contents safe.
    return report_rmtree_error(ignore_errors, onerror, "islink", root, ENOTDIR) ? 0 : -1;
  }
  if (rmtree_contents(root, ignore_errors, onerror) != 0) return -1;
  if (::rmdir(path) != 0 && !report_rmtree_error(ignore_errors, onerror, "rmdir", root, errno))
    return -1;
  return 0;
}

int native_copyfile(const char* src, const char* dst) {
  int in = ::open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  int out = ::open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    int err = errno;
    ::close(in);
    errno = err;
    return -1;
  }
  char buffer[1 << 16];
  int result = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result = -1;
      break;
    }
    for (ssize_t written = 0; written < n;) {
      ssize_t w = ::write(out, buffer + written, static_cast<size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        result = -1;
        break;
      }
      written += w;
    }
    if (result != 0) break;
  }
  int err = errno;
  ::close(in);
  if (::close(out) != 0 && result == 0) {
    err = errno;
    result = -1;
  }
  errno = err;
  return result;
}

int native_copy2(const char* src, const char* dst) {
  if (native_copyfile(src, dst) != 0) return -1;
  struct stat st {};
  if (::stat(src, &st) != 0) return -1;
  ::chmod(dst, st.st_mode & 07777);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, dst, times, 0);
  return 0;
}

int native_copytree(const char* src, const char* dst, CopyFunction copy_function) {
  CopyFunction copy = copy_function != nullptr ? copy_function : primitives().copy2;
  struct stat st {};
  if (::stat(src, &st) != 0) return -1;
  if (native_makedirs(dst, 0777, false) != 0) return -1;
  DIR* handle = ::opendir(src);
  if (handle == nullptr) return -1;
  int result = 0;
  while (dirent* entry = ::readdir(handle)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string from = std::string(src) + "/" + name;
    std::string to = std::string(dst) + "/" + name;
    result = is_directory(from.c_str()) ? native_copytree(from.c_str(), to.c_str(), copy_function)
                                        : copy(from.c_str(), to.c_str());
    if (result != 0) break;
  }
  int err = errno;
  ::closedir(handle);
  if (result == 0) ::chmod(dst, st.st_mode & 07777);
  errno = err;
  return result;
}

int native_path_unlink(const char* path, bool missing_ok) {
  if (::unlink(path) == 0) return 0;
  if (missing_ok && errno == ENOENT) return 0;
  return -1;
}

int native_path_rmdir(const char* path) { return ::rmdir(path); }

int native_path_mkdir(const char* path, mode_t mode, bool parents, bool exist_ok) {
  if (parents) return native_makedirs(path, mode, exist_ok);
  if (::mkdir(path, mode) == 0) return 0;
  if (errno == EEXIST && exist_ok && is_directory(path)) return 0;
  return -1;
}

int native_path_touch(const char* path, mode_t mode, bool exist_ok) {
  if (exist_ok && ::utimensat(AT_FDCWD, path, nullptr, 0) == 0) return 0;
  int flags = O_CREAT | O_WRONLY | O_CLOEXEC | (exist_ok ? 0 : O_EXCL);
  int fd = ::open(path, flags, mode);
  if (fd < 0) return -1;
  ::close(fd);
  return 0;
}

constexpr FilePrimitives kNative = {
    native_fopen,     native_stream_open, native_open,        native_remove,
    native_unlink,    native_rmdir,       native_mkdir,       native_makedirs,
    native_rename,    native_replace,     native_chmod,       native_link,
    native_symlink,   native_rmtree,      native_copyfile,    native_copy2,
    native_copytree,  native_path_unlink, native_path_rmdir,  native_path_mkdir,
    native_path_touch,
};

}  // namespace

const FilePrimitives& native_primitives() { return kNative; }

FilePrimitives& primitives() {
  static FilePrimitives live = kNative;
  return live;
}

}  // namespace guard
