/*
 * Wraps file opens and host operations (mkdir, rename, chmod, link, copy, touch) so that the
 * broker is consulted before the saved native entry. Stream opens first request a file token and
 * descriptor opens first pass the gate. If that throws no Failure, they call the saved entry with
 * the caller's arguments. Host operations go through host_operation: when the wrapper's conditions
 * hold and the broker reports doing the work, the wrapper returns 0. Otherwise the native entry
 * runs through _broker_call_native_host_operation. Each path begins by clearing the last failure,
 * and a thrown Failure becomes the return value of fail_with.
 */
#include "guard/broker_wrappers.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "guard/broker_client.hpp"
#include "guard/failure.hpp"
#include "guard/paths.hpp"
#include "guard/state.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace guard {
namespace {

using nlohmann::ordered_json;
using Path = std::optional<std::string>;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The common shape of a host-operation wrapper: when its conditions hold the broker is asked;
// if it did not do the work, the saved native entry runs with the depth raised.
int host_operation(bool conditions, const char* operation, const std::string& primary,
                   const ordered_json& fields, const std::function<int()>& native) {
  // Cleared first so that a failure recorded by an earlier call is never reported for this one.
  clear_last_failure();
  try {
    // Short-circuits: when the conditions are false the broker is not asked at all and the native
    // entry runs. A false answer from the broker also falls through to the native entry.
    if (conditions && _broker_request_host_operation(operation, primary, fields)) return 0;
  } catch (const Failure& failure) {
    return fail_with(failure);
  }
  return _broker_call_native_host_operation(native);
}

// Callers build their fields even for an unresolved path, but each also folds that path's presence
// into its conditions, so fields holding this empty text are never sent.
std::string text_or_empty(const Path& path) {
  return path ? *path : std::string();
}

int mkdir_request(const char* path, mode_t mode, int dir_fd, const std::function<int()>& native) {
  Path absolute = _broker_abs_path(path, dir_fd);
  // The mode goes out as a plain JSON number, so 0755 is sent as 493.
  ordered_json fields = {{"path", text_or_empty(absolute)}, {"mode", static_cast<int>(mode)}};
  return host_operation(absolute.has_value(), "mkdir", text_or_empty(absolute), fields, native);
}

int rename_request(const char* src, int src_dir_fd, const char* dst, int dst_dir_fd,
                   const std::function<int()>& native) {
  Path from = _broker_abs_path(src, src_dir_fd);
  Path to = _broker_abs_path(dst, dst_dir_fd);
  ordered_json fields = {{"from", text_or_empty(from)}, {"to", text_or_empty(to)}};
  // Serves both rename and replace: the broker is told "rename" either way, and only the native
  // fallback differs.
  return host_operation(from && to, "rename", text_or_empty(from), fields, native);
}

// Creation of a directory with parents: an existing one is reported by the native call itself
// unless that is fine for the caller.
int recursive_mkdir_request(const char* path, mode_t mode, bool recursive, bool exist_ok,
                            const std::function<int()>& native) {
  Path absolute = _broker_abs_path(path, kNoDirFd);
  // With exist_ok false and the path already present, the broker is skipped, e.g. a second
  // makedirs("/a/b") without exist_ok goes native.
  bool conditions = absolute && (exist_ok || !exists(*absolute));
  ordered_json fields = {{"path", text_or_empty(absolute)},
                         {"recursive", recursive},
                         {"mode", static_cast<int>(mode)}};
  return host_operation(conditions, "mkdir", text_or_empty(absolute), fields, native);
}

int chmod_request(const char* path, mode_t mode, int dir_fd, bool follow_symlinks,
                  const std::function<int()>& native) {
  Path absolute = _broker_abs_path(path, dir_fd);
  ordered_json fields = {{"path", text_or_empty(absolute)}, {"mode", static_cast<int>(mode)}};
  // A chmod that must not follow symbolic links is always left to the native entry.
  return host_operation(absolute && follow_symlinks, "chmod", text_or_empty(absolute), fields,
                        native);
}

// `known` is false when lstat fails, as for a missing path, and the result is then false too.
bool is_symlink(const std::string& path, bool& known) {
  struct stat st {};
  known = ::lstat(path.c_str(), &st) == 0;
  return known && S_ISLNK(st.st_mode);
}

int link_request(const char* src, int src_dir_fd, const char* dst, int dst_dir_fd,
                 bool follow_symlinks, const std::function<int()>& native) {
  Path from = _broker_abs_path(src, src_dir_fd);
  Path to = _broker_abs_path(dst, dst_dir_fd);
  bool conditions = follow_symlinks && from && to;
  if (conditions) {
    bool known = false;
    // Brokered only when the source could be inspected and is not itself a symbolic link; a
    // missing source or a link source goes native.
    conditions = !is_symlink(*from, known) && known;
  }
  ordered_json fields = {
      {"from", text_or_empty(from)}, {"to", text_or_empty(to)}, {"symbolic", false}};
  return host_operation(conditions, "link", text_or_empty(from), fields, native);
}

int symlink_request(const char* target, const char* link_path, int dir_fd,
                    const std::function<int()>& native) {
  // The target is sent as the caller wrote it: a relative target stays relative to the link.
  std::string target_text = target != nullptr ? target : "";
  Path link = _broker_abs_path(link_path, dir_fd);
  // An empty target or one that is not valid UTF-8 goes native; the link path, not the target, is
  // the primary path sent to the broker.
  bool conditions = !target_text.empty() && is_valid_utf8(target_text) && link;
  ordered_json fields = {
      {"from", conditions ? target_text : ""}, {"to", text_or_empty(link)}, {"symbolic", true}};
  return host_operation(conditions, "link", text_or_empty(link), fields, native);
}

int copy_request(const char* src, const char* dst, bool conditions, bool recursive,
                 const std::function<int()>& native) {
  Path from = _broker_abs_path(src, kNoDirFd);
  Path to = _broker_abs_path(dst, kNoDirFd);
  ordered_json fields = {
      {"from", text_or_empty(from)}, {"to", text_or_empty(to)}, {"recursive", recursive}};
  // The caller decides whether its options suit the broker; both paths are resolved without a
  // directory descriptor.
  return host_operation(conditions && from && to, "copy", text_or_empty(from), fields, native);
}

// A null function, the saved copy2 or the native table's copy2 all count as the default copy; any
// other function keeps the copy native.
bool is_default_copy(CopyFunction copy_function) {
  return copy_function == nullptr || copy_function == saved().copy2 ||
         copy_function == native_primitives().copy2;
}

}  // namespace

std::string _broker_operation_for_mode(const char* mode) {
  // Examples: "rb" reads, "r+", "ab", "wx" write, and a null or empty mode is treated as "r".
  std::string text = mode != nullptr && *mode != '\0' ? mode : "r";
  return text.find_first_of("wax+") != std::string::npos ? "write" : "read";
}

std::string _broker_operation_for_openmode(std::ios::openmode mode) {
  // in|out writes; in alone or in|ate reads, since ate only positions the stream.
  return (mode & (std::ios::out | std::ios::app | std::ios::trunc)) ? "write" : "read";
}

std::string _broker_operation_for_flags(int flags) {
  // O_RDONLY is zero, so a plain read-only open matches none of these bits.
  int writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
  if (flags & writing) return "write";
#ifdef O_TMPFILE
  // O_TMPFILE includes the O_DIRECTORY bit, so the full mask is compared; a plain directory open
  // must not count as a write.
  if ((flags & O_TMPFILE) == O_TMPFILE) return "write";
#endif
  return "read";
}

namespace {

// The stream opens: token first, the saved entry with the caller's arguments, then the
// write-completed notification for a file that the open created.
template <typename Stream, typename Open>
Stream brokered_stream(const char* path, const std::string& operation, Open&& open) {
  clear_last_failure();
  Path absolute = _broker_abs_path(path, kNoDirFd);
  // Sampled before the open, so the notification can tell a newly created file from one that
  // already existed.
  bool existed = absolute && exists(*absolute);
  if (absolute) {
    try {
      // An unresolved path gets no token but is still opened natively below; a token Failure
      // returns an empty stream without opening.
      _broker_request_file_token(*absolute, operation);
    } catch (const Failure& failure) {
      fail_with(failure);
      return Stream{};
    }
  }
  Stream stream = open();
  if (stream && operation == "write" && absolute && exists(*absolute)) {
    // errno is saved and restored so the caller sees the error state the open left, not one
    // changed by the notification.
    int err = errno;
    _broker_notify_file_write_completed(*absolute, existed);
    errno = err;
  }
  return stream;
}

int descriptor_open(int dir_fd, const char* path, int flags, const std::function<int()>& open) {
  clear_last_failure();
  try {
    // The gate receives the caller's raw path and directory descriptor; the open runs only when it
    // does not throw.
    _broker_gate(path, _broker_operation_for_flags(flags), dir_fd);
  } catch (const Failure& failure) {
    return fail_with(failure);
  }
  return open();
}

}  // namespace

std::FILE* brokered_fopen(const char* path, const char* mode) {
  return brokered_stream<std::FILE*>(path, _broker_operation_for_mode(mode),
                                     [&] { return saved().fopen(path, mode); });
}

std::unique_ptr<std::fstream> brokered_stream_open(const char* path, std::ios::openmode mode) {
  return brokered_stream<std::unique_ptr<std::fstream>>(
      path, _broker_operation_for_openmode(mode), [&] { return saved().stream_open(path, mode); });
}

int _brokered_os_open(const char* path, int flags, mode_t mode) {
  return descriptor_open(kNoDirFd, path, flags, [&] { return saved().open(path, flags, mode); });
}

int brokered_open_at(int dir_fd, const char* path, int flags, mode_t mode) {
  return descriptor_open(dir_fd, path, flags,
                         [&] { return saved().open_at(dir_fd, path, flags, mode); });
}

int _brokered_os_mkdir(const char* path, mode_t mode) {
  return mkdir_request(path, mode, kNoDirFd, [&] { return saved().mkdir(path, mode); });
}

int brokered_mkdir_at(int dir_fd, const char* path, mode_t mode) {
  return mkdir_request(path, mode, dir_fd, [&] { return saved().mkdir_at(dir_fd, path, mode); });
}

int _brokered_os_makedirs(const char* path, mode_t mode, bool exist_ok) {
  return recursive_mkdir_request(path, mode, true, exist_ok,
                                 [&] { return saved().makedirs(path, mode, exist_ok); });
}

int _brokered_os_rename(const char* src, const char* dst) {
  return rename_request(src, kNoDirFd, dst, kNoDirFd, [&] { return saved().rename(src, dst); });
}

int brokered_rename_at(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst) {
  return rename_request(src, src_dir_fd, dst, dst_dir_fd,
                        [&] { return saved().rename_at(src_dir_fd, src, dst_dir_fd, dst); });
}

int _brokered_os_replace(const char* src, const char* dst) {
  return rename_request(src, kNoDirFd, dst, kNoDirFd, [&] { return saved().replace(src, dst); });
}

int brokered_replace_at(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst) {
  return rename_request(src, src_dir_fd, dst, dst_dir_fd,
                        [&] { return saved().replace_at(src_dir_fd, src, dst_dir_fd, dst); });
}

int _brokered_os_chmod(const char* path, mode_t mode) {
  return chmod_request(path, mode, kNoDirFd, true, [&] { return saved().chmod(path, mode); });
}

int brokered_chmod_at(int dir_fd, const char* path, mode_t mode, bool follow_symlinks) {
  return chmod_request(path, mode, dir_fd, follow_symlinks,
                       [&] { return saved().chmod_at(dir_fd, path, mode, follow_symlinks); });
}

int _brokered_os_link(const char* src, const char* dst) {
  return link_request(src, kNoDirFd, dst, kNoDirFd, true, [&] { return saved().link(src, dst); });
}

int brokered_link_at(int src_dir_fd, const char* src, int dst_dir_fd, const char* dst,
                     bool follow_symlinks) {
  return link_request(src, src_dir_fd, dst, dst_dir_fd, follow_symlinks, [&] {
    return saved().link_at(src_dir_fd, src, dst_dir_fd, dst, follow_symlinks);
  });
}

int _brokered_os_symlink(const char* target, const char* link_path) {
  return symlink_request(target, link_path, kNoDirFd,
                         [&] { return saved().symlink(target, link_path); });
}

int brokered_symlink_at(const char* target, const char* link_path, bool target_is_directory,
                        int dir_fd) {
  return symlink_request(target, link_path, dir_fd, [&] {
    return saved().symlink_at(target, link_path, target_is_directory, dir_fd);
  });
}

int _brokered_copy_file(const char* src, const char* dst) {
  return copy_request(src, dst, true, false, [&] { return saved().copyfile(src, dst); });
}

int brokered_copyfile_links(const char* src, const char* dst, bool follow_symlinks) {
  return copy_request(src, dst, follow_symlinks, false,
                      [&] { return saved().copyfile_links(src, dst, follow_symlinks); });
}

int _brokered_copy_tree(const char* src, const char* dst, CopyFunction copy_function) {
  return copy_request(src, dst, is_default_copy(copy_function), true, [&] {
    // The native copytree gets the saved copy2 when the caller passed no copy function.
    return saved().copytree(src, dst, copy_function != nullptr ? copy_function : saved().copy2);
  });
}

int brokered_copytree_with(const char* src, const char* dst, const CopyTreeOptions& options) {
  // Any non-default option (symlink copying, an ignore filter, a custom copy, dangling-link
  // tolerance or an existing destination) keeps the whole tree copy native.
  bool defaults = !options.symlinks && !options.ignore && is_default_copy(options.copy_function) &&
                  !options.ignore_dangling_symlinks && !options.dirs_exist_ok;
  return copy_request(src, dst, defaults, true, [&] {
    CopyTreeOptions native_options = options;
    if (native_options.copy_function == nullptr) native_options.copy_function = saved().copy2;
    return saved().copytree_with(src, dst, native_options);
  });
}

int _brokered_path_mkdir(const char* path, mode_t mode, bool parents, bool exist_ok) {
  return recursive_mkdir_request(path, mode, parents, exist_ok,
                                 [&] { return saved().path_mkdir(path, mode, parents, exist_ok); });
}

int _brokered_path_touch(const char* path, mode_t mode, bool exist_ok) {
  Path absolute = _broker_abs_path(path, kNoDirFd);
  // Only the default mode 0666 is brokered, and the fields carry no mode; with exist_ok false an
  // existing file goes native.
  bool conditions = absolute && mode == 0666 && (exist_ok || !exists(*absolute));
  ordered_json fields = {{"path", text_or_empty(absolute)}};
  return host_operation(conditions, "touch", text_or_empty(absolute), fields,
                        [&] { return saved().path_touch(path, mode, exist_ok); });
}

}  // namespace guard
