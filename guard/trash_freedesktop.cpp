/*
 * Moves items into a freedesktop trash. freedesktop_trash uses the home trash for items on the
 * same device as home; otherwise it walks up to the item's mount point and uses that volume's
 * trash, retrying the home trash when that move reports EXDEV. _trash_move claims a free name,
 * writes the trash-info file first with O_EXCL, and then renames the item into files, copying it
 * when the rename cannot cross devices. If anything fails after the info file is written, that
 * file is removed. File changes go through the saved native entries.
 */
#include "guard/trash_freedesktop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "guard/failure.hpp"
#include "guard/paths.hpp"
#include "guard/state.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace guard {
namespace {

bool lexists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A mount point: its parent lies on another device, or is the same directory (the root).
bool is_mount_point(const std::string& path) {
  // "/" counts as a mount point because "/.." is the same directory, which is also what ends the
  // upward walk; a symlink never counts.
  struct stat st {
  }, parent{};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  if (::lstat(join(path, "..").c_str(), &parent) != 0) return false;
  return st.st_dev != parent.st_dev || st.st_ino == parent.st_ino;
}

void ensure_trash_dirs(const std::string& trash_dir) {
  for (const char* sub : {"files", "info"}) {
    std::string dir = join(trash_dir, sub);
    // Both subdirectories must exist before a name is chosen or an info file is written; a failure
    // carries errno and the directory that failed.
    if (saved().makedirs(dir.c_str(), 0700, true) != 0) throw system_failure(errno, dir);
  }
}

std::string trash_name(const std::string& name, const std::string& files, const std::string& info) {
  auto [stem, extension] = splitext(name);
  std::string candidate = name;
  // The counter goes before the extension, and a name counts as taken if either the files entry or
  // its info file exists: with a.txt taken, the candidates are a.1.txt, a.2.txt and so on.
  for (int counter = 1;
       lexists(join(files, candidate)) || lexists(join(info, candidate + ".trashinfo"));
       ++counter) {
    candidate = stem + "." + std::to_string(counter) + extension;
  }
  return candidate;
}

// The item's own name is kept: a link being trashed is recorded where the link was.
std::string info_path_value(const std::string& path, const std::string& top_dir) {
  // Example: with top /home/u/.local/share, the item /home/u/.local/share/x/y is written as x/y,
  // while an item outside top keeps the path exactly as given.
  std::string item = join(realpath_lenient(dirname(path)), basename(path));
  std::string top = realpath_lenient(top_dir);
  if (is_under_root(item, top)) return _trashinfo_encode(relpath(item, top));
  return _trashinfo_encode(path);
}

std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  // Local time without a zone offset, in the form YYYY-MM-DDThh:mm:ss.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

void remove_info(const std::string& info_file) {
  saved().unlink(info_file.c_str());
}

void write_info(const std::string& info_file, const std::string& content) {
  // O_EXCL makes the info file the claim on the name: if another process created it after
  // trash_name checked, open fails with EEXIST and nothing is overwritten.
  int fd = saved().open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw system_failure(errno, info_file);
  size_t written = 0;
  int err = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      // An interrupted write is retried; any other error stops the loop, and a close error counts
      // only when no write error came first.
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // A partly written info file is removed before the throw.
    remove_info(info_file);
    throw system_failure(err, info_file);
  }
}

// Move across devices with the saved native primitives: a copy that keeps links, permission
// bits and times, then the removal of the source.
int move_across_devices(const std::string& source, const std::string& destination) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return -1;
  const FilePrimitives& native = saved();
  // Each branch returns -1 or the result of the removal, leaving errno from the failing call for
  // the caller to read.
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
    if (n < 0) return -1;
    target.resize(static_cast<size_t>(n));
    if (native.symlink(target.c_str(), destination.c_str()) != 0) return -1;
    return native.unlink(source.c_str());
  }
  if (S_ISDIR(st.st_mode)) {
    CopyTreeOptions options;
    options.symlinks = true;
    // symlinks=true copies links inside the tree as links, and copy2 keeps each file's permission
    // bits and times.
    options.copy_function = native.copy2;
    if (native.copytree_with(source.c_str(), destination.c_str(), options) != 0) return -1;
    // The source is removed only after the whole copy has succeeded.
    return native.rmtree(source.c_str(), false, nullptr);
  }
  if (native.copy2(source.c_str(), destination.c_str()) != 0) return -1;
  return native.unlink(source.c_str());
}

}  // namespace

std::string _trashinfo_encode(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
  // For example, " x%\" becomes "%20x%25%5C", and a byte such as 0xC3 becomes "%C3".
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto byte = static_cast<unsigned char>(path[i]);
    // Key-file readers take "\" as an escape and drop blanks at the start of a value, so both
    // are written escaped to read back as the same path.
    bool literal = byte >= 0x20 && byte <= 0x7E && byte != '%' && byte != '\\' &&
                   !(byte == ' ' && i == 0);
    if (literal) {
      encoded += static_cast<char>(byte);
    } else {
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string _find_ext_volume_trash(const std::string& volume_root) {
  std::string uid = std::to_string(state().freedesktop.uid);
  std::string shared = join(volume_root, ".Trash");
  struct stat st {};
  // lstat means a symlinked .Trash does not count, and the shared directory also needs the sticky
  // bit; with uid 1000 the result is <root>/.Trash/1000, otherwise <root>/.Trash-1000.
  bool sticky_shared =
      ::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  std::string trash = sticky_shared ? join(shared, uid) : join(volume_root, ".Trash-" + uid);
  if (!is_directory(trash) && saved().makedirs(trash.c_str(), 0700, true) != 0)
    throw system_failure(errno, trash);
  return trash;
}

void _trash_move(const std::string& path, const std::string& trash_dir,
                 const std::string& top_dir) {
  ensure_trash_dirs(trash_dir);
  std::string files = join(trash_dir, "files");
  std::string info = join(trash_dir, "info");
  // The info file is written before the item moves, so the item never sits in files without an
  // info record.
  std::string name = trash_name(basename(path), files, info);
  std::string content = "[Trash Info]\nPath=" + info_path_value(path, top_dir) +
                        "\nDeletionDate=" + deletion_date() + "\n";
  std::string info_file = join(info, name + ".trashinfo");
  write_info(info_file, content);

  std::string destination = join(files, name);
  if (saved().rename(path.c_str(), destination.c_str()) == 0) return;
  int err = errno;
  // EXDEV means rename cannot cross filesystems; in that case the item is copied and the source
  // removed.
  if (err == EXDEV) {
    if (move_across_devices(path, destination) == 0) return;
    err = errno;
  }
  // Any failed move takes the info file back out, and the error that is thrown is the move's own.
  remove_info(info_file);
  throw system_failure(err, path);
}

void freedesktop_trash(const std::string& path) {
  struct stat item {
  }, home{};
  // The item is examined with lstat, so a symlink is placed by the device of the link itself,
  // while home is followed with stat.
  if (::lstat(path.c_str(), &item) != 0) throw system_failure(errno, path);
  std::string home_dir = home_directory();
  if (::stat(home_dir.c_str(), &home) != 0) throw system_failure(errno, home_dir);
  const FreedesktopState& fd = state().freedesktop;
  if (item.st_dev == home.st_dev) {
    _trash_move(path, fd.home_trash, fd.data_home);
    return;
  }
  // The loop climbs one parent at a time until it reaches a mount point; stopping at "/" makes
  // sure it ends.
  std::string volume_root = realpath_lenient(path);
  while (!is_mount_point(volume_root) && volume_root != "/") volume_root = dirname(volume_root);
  std::string volume_trash = _find_ext_volume_trash(volume_root);
  try {
    _trash_move(path, volume_trash, volume_root);
  } catch (const Failure& failure) {
    // Only EXDEV retries into the home trash, where the move copies across devices; every other
    // failure propagates.
    if (failure.code() != EXDEV) throw;
    _trash_move(path, fd.home_trash, fd.data_home);
  }
}

}  // namespace guard
