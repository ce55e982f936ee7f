// Native composite primitives: directory creation with parents, tree removal by directory
// handles (a link inside the tree is removed, never followed), file and tree copies.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "guard/native_ops.hpp"

namespace guard::native {
namespace {

// stat follows links, so a link to a directory counts as a directory; any stat failure gives
// false.
bool is_directory(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Reports one failing step of a tree removal; returns true when the removal should go on.
bool report_rmtree_error(bool ignore_errors, const RmtreeOnError* onerror, const char* op,
                         const std::string& path, int err) {
  // ignore_errors wins over a callback: the failure is dropped silently and the walk goes on.
  if (ignore_errors) return true;
  // A set callback receives the step name, the path and the error, and the walk then continues.
  if (onerror != nullptr && *onerror) {
    (*onerror)(op, path.c_str(), err);
    return true;
  }
  // When neither applies, errno carries the error out and the caller returns -1.
  errno = err;
  return false;
}

// Names in an open directory; the handle is consumed. Returns false with errno on failure.
bool list_names(int dir_fd, std::vector<std::string>& names) {
  // fdopendir takes ownership of dir_fd, and closedir later closes it; if fdopendir fails, the
  // descriptor is closed here instead, with errno kept.
  DIR* handle = ::fdopendir(dir_fd);
  if (handle == nullptr) {
    int err = errno;
    ::close(dir_fd);
    errno = err;
    return false;
  }
  // readdir returns null both at the end of the listing and on error, so clearing errno beforehand
  // tells the two apart.
  errno = 0;
  while (dirent* entry = ::readdir(handle)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int err = errno;
  ::closedir(handle);
  errno = err;
  return err == 0;
}

// Removes everything inside the open directory `dir_fd` (shown to callbacks as `shown`).
// Returns -1 only when the removal must stop.
int remove_contents(int dir_fd, const std::string& shown, bool ignore_errors,
                    const RmtreeOnError* onerror) {
  // list_names consumes the descriptor it is given, so it gets a duplicate, and dir_fd stays open
  // for fstatat and unlinkat below.
  int listing = ::dup(dir_fd);
  std::vector<std::string> names;
  if (listing < 0 || !list_names(listing, names)) {
    return report_rmtree_error(ignore_errors, onerror, "scandir", shown, errno) ? 0 : -1;
  }
  for (const std::string& name : names) {
    std::string child = shown + "/" + name;
    struct stat st {};
    // The check does not follow links, so a link, even one to a directory, is unlinked as an
    // entry. A failed fstatat also lands in the unlink branch, which then reports the failure.
    bool is_dir =
        ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    if (!is_dir) {
      if (::unlinkat(dir_fd, name.c_str(), 0) != 0 &&
          !report_rmtree_error(ignore_errors, onerror, "unlink", child, errno))
        return -1;
      continue;
    }
    // With O_NOFOLLOW and O_DIRECTORY, the open fails if the entry has been swapped for a link or
    // a file since the check.
    int child_fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child_fd < 0) {
      if (!report_rmtree_error(ignore_errors, onerror, "open", child, errno)) return -1;
      continue;
    }
    int result = remove_contents(child_fd, child, ignore_errors, onerror);
    ::close(child_fd);
    // A failure that was reported and passed over returns 0, so only a stop propagates. The child
    // may then still hold entries, and its rmdir failure is reported in turn.
    if (result != 0) return -1;
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 &&
        !report_rmtree_error(ignore_errors, onerror, "rmdir", child, errno))
      return -1;
  }
  return 0;
}

void copy_metadata(const char* src, const char* dst, bool follow_symlinks) {
  struct stat st {};
  int flags = follow_symlinks ? 0 : AT_SYMLINK_NOFOLLOW;
  // Metadata is copied on a best-effort basis: if the stat fails, dst is left as it is.
  if (::fstatat(AT_FDCWD, src, &st, flags) != 0) return;
  // chmod would act on a link's target, so a link keeps its own mode; the mask keeps the
  // permission, setuid, setgid and sticky bits.
  if (follow_symlinks || !S_ISLNK(st.st_mode)) ::chmod(dst, st.st_mode & 07777);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, dst, times, flags);
}

int copy_link(const char* src, const char* dst) {
  std::string target(4096, '\0');
  // readlink does not terminate the text, so the buffer is cut to the returned length.
  ssize_t n = ::readlink(src, target.data(), target.size());
  if (n < 0) return -1;
  target.resize(static_cast<size_t>(n));
  if (::symlink(target.c_str(), dst) != 0) return -1;
  copy_metadata(src, dst, false);
  return 0;
}

}  // namespace

int at_dir(int dir_fd) {
  // AT_FDCWD makes the *at calls resolve relative paths from the working directory, as the plain
  // calls do.
  return dir_fd == kNoDirFd ? AT_FDCWD : dir_fd;
}

int makedirs(const char* path, mode_t mode, bool exist_ok) {
  // Trailing slashes are dropped, but a lone "/" is kept: "a/b//" becomes "a/b".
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
  // slash > 0 skips the root, so "/a" has no parent to create.
  if (slash != std::string::npos && slash > 0) {
    std::string parent = p.substr(0, slash);
    // Missing parents are made with 0777 and exist_ok, whatever mode the caller gave. For "x/y/z"
    // with x missing, this makes x and then x/y, and the mkdir below makes z with the caller's
    // mode.
    if (!is_directory(parent.c_str()) && makedirs(parent.c_str(), 0777, true) != 0) return -1;
  }
  if (::mkdir(p.c_str(), mode) == 0) return 0;
  // Another process may create the directory between the check and mkdir; with exist_ok, that
  // counts as success.
  if (errno == EEXIST && exist_ok && is_directory(p.c_str())) return 0;
  return -1;
}

int rmtree_at(const char* path, bool ignore_errors, const RmtreeOnError* onerror, int dir_fd) {
  std::string shown(path);
  int base = at_dir(dir_fd);
  struct stat st {};
  // lstat comes first so that the top path itself is never followed.
  if (::fstatat(base, path, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return report_rmtree_error(ignore_errors, onerror, "lstat", shown, errno) ? 0 : -1;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link to a directory is never followed: refusing it keeps the target's contents safe.
    return report_rmtree_error(ignore_errors, onerror, "islink", shown, ENOTDIR) ? 0 : -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    return report_rmtree_error(ignore_errors, onerror, "scandir", shown, ENOTDIR) ? 0 : -1;
  }
  // O_NOFOLLOW makes the open fail if the path has been swapped for a link since the check.
  int fd = ::openat(base, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return report_rmtree_error(ignore_errors, onerror, "open", shown, errno) ? 0 : -1;
  // The contents are removed first, then the directory itself, relative to the same base.
  int result = remove_contents(fd, shown, ignore_errors, onerror);
  ::close(fd);
  if (result != 0) return -1;
  if (::unlinkat(base, path, AT_REMOVEDIR) != 0 &&
      !report_rmtree_error(ignore_errors, onerror, "rmdir", shown, errno))
    return -1;
  return 0;
}

int copyfile(const char* src, const char* dst) {
  int in = ::open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  // The copy is created or truncated with 0666, narrowed by the process umask.
  int out = ::open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    int err = errno;
    ::close(in);
    errno = err;
    return -1;
  }
  // Data moves in 64 KiB chunks. EINTR restarts a read or a write, and a short write continues
  // from where it stopped.
  std::vector<char> buffer(1 << 16);
  int result = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result = -1;
      break;
    }
    for (ssize_t written = 0; written < n;) {
      ssize_t w = ::write(out, buffer.data() + written, static_cast<size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        result = -1;
        // This break leaves only the write loop; the result check after that loop ends the read
        // loop.
        break;
      }
      written += w;
    }
    if (result != 0) break;
  }
  // errno is saved before the closes. An error from closing dst is reported only when the copy
  // itself succeeded.
  int err = errno;
  ::close(in);
  if (::close(out) != 0 && result == 0) {
    err = errno;
    result = -1;
  }
  errno = err;
  return result;
}

int copyfile_links(const char* src, const char* dst, bool follow_symlinks) {
  struct stat st {};
  // A failed lstat falls through to copyfile, which reports its own error.
  if (!follow_symlinks && ::lstat(src, &st) == 0 && S_ISLNK(st.st_mode)) {
    return copy_link(src, dst);
  }
  return copyfile(src, dst);
}

int copy2(const char* src, const char* dst) {
  if (copyfile(src, dst) != 0) return -1;
  copy_metadata(src, dst, true);
  return 0;
}

int copytree_with(const char* src, const char* dst, const CopyTreeOptions& options) {
  // copy2 is the default, so files keep their mode and times.
  CopyFunction copy = options.copy_function != nullptr ? options.copy_function : copy2;
  int src_fd = ::open(src, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::string> names;
  // list_names consumes the descriptor on both success and failure.
  if (src_fd < 0 || !list_names(src_fd, names)) return -1;
  // The names are sorted so that the ignore callback and the copies see them in a fixed order.
  std::sort(names.begin(), names.end());
  std::vector<std::string> ignored;
  if (options.ignore) ignored = options.ignore(src, names);
  // dst is made only after src has been listed, so an unreadable source leaves no empty copy
  // behind.
  if (makedirs(dst, 0777, options.dirs_exist_ok) != 0) return -1;
  // Like a copy by hand, one failing entry does not stop the others; the first error is kept.
  int first_error = 0;
  for (const std::string& name : names) {
    if (std::find(ignored.begin(), ignored.end(), name) != ignored.end()) continue;
    std::string from = std::string(src) + "/" + name;
    std::string to = std::string(dst) + "/" + name;
    struct stat st {};
    int result = 0;
    if (::lstat(from.c_str(), &st) != 0) {
      result = -1;
    } else if (S_ISLNK(st.st_mode) && options.symlinks) {
      result = copy_link(from.c_str(), to.c_str());
    } else if (S_ISLNK(st.st_mode) && ::stat(from.c_str(), &st) != 0) {
      if (options.ignore_dangling_symlinks) continue;
      result = -1;
    } else if (S_ISDIR(st.st_mode)) {
      result = copytree_with(from.c_str(), to.c_str(), options);
    } else {
      result = copy(from.c_str(), to.c_str());
    }
    // A failed step that left errno at 0 is still recorded, as EIO.
    if (result != 0 && first_error == 0) first_error = errno != 0 ? errno : EIO;
  }
  // The directory's times are set last, since creating its entries would change them again.
  copy_metadata(src, dst, true);
  if (first_error != 0) {
    errno = first_error;
    return -1;
  }
  return 0;
}

}  // namespace guard::native
