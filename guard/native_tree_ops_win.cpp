// Windows form of the native composite primitives: directory creation with parents, tree
// removal (a link or junction inside the tree is removed, never followed), file and tree
// copies, all through the UTF-16 calls.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "guard/native_ops.hpp"
#include "guard/wide_path.hpp"

namespace guard::native {
namespace {

using win::widen;

// This is GetFileAttributesW's failure value under a shorter name.
constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

// For a link, the attributes are the link's own, with FILE_ATTRIBUTE_REPARSE_POINT set, and the
// code below relies on that to tell links apart.
DWORD attributes_of(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str());
}

bool is_directory_w(const std::wstring& path) {
  DWORD a = attributes_of(path);
  return a != kNoAttributes && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Junctions and symbolic links both carry this attribute; a failed query counts as no link.
bool is_reparse_point(DWORD a) {
  return a != kNoAttributes && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Same rule as the POSIX form: ignore_errors drops the error, and a set callback receives it while
// the walk goes on. Otherwise errno is set, and false stops the walk.
bool report_tree_error(bool ignore_errors, const RmtreeOnError* onerror, const char* op,
                       const std::string& path, int err) {
  if (ignore_errors) return true;
  if (onerror != nullptr && *onerror) {
    (*onerror)(op, path.c_str(), err);
    return true;
  }
  errno = err;
  return false;
}

// Names in a directory (without "." and ".."); false with errno on failure.
bool directory_names(const std::string& dir, std::vector<std::string>& names) {
  WIN32_FIND_DATAW entry{};
  // The "\*" pattern lists every entry, and the names are narrowed back to UTF-8 for the callers.
  HANDLE search = ::FindFirstFileW((widen(dir) + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    win::fail_with_last_error();
    return false;
  }
  do {
    std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(win::narrow(name));
  } while (::FindNextFileW(search, &entry));
  DWORD last = ::GetLastError();
  ::FindClose(search);
  // A full listing ends with ERROR_NO_MORE_FILES; any other code means the listing broke off.
  if (last != ERROR_NO_MORE_FILES) {
    errno = win::errno_for(last);
    return false;
  }
  return true;
}

int remove_tree_contents(const std::string& dir, bool ignore_errors, const RmtreeOnError* onerror) {
  std::vector<std::string> names;
  if (!directory_names(dir, names)) {
    return report_tree_error(ignore_errors, onerror, "scandir", dir, errno) ? 0 : -1;
  }
  for (const std::string& name : names) {
    // Paths are joined with '/', which the wide calls accept as a separator.
    std::string child = dir + "/" + name;
    std::wstring wide = widen(child);
    DWORD a = attributes_of(wide);
    bool is_dir = a != kNoAttributes && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A directory that is a reparse point is not descended into, so the tree behind a junction or
    // directory link is never touched.
    if (is_dir && !is_reparse_point(a)) {
      // A stop in the subtree stops everything. Errors that were passed over leave the
      // subdirectory non-empty, and its removal failure is reported below.
      if (remove_tree_contents(child, ignore_errors, onerror) != 0) return -1;
    }
    // A directory link is removed as a directory entry; its target is untouched.
    BOOL removed = is_dir ? ::RemoveDirectoryW(wide.c_str()) : ::DeleteFileW(wide.c_str());
    if (!removed) {
      // If the attributes could not be read, the entry is treated as a file, and it is
      // DeleteFileW's failure that gets reported.
      int err = win::errno_for(::GetLastError());
      if (!report_tree_error(ignore_errors, onerror, is_dir ? "rmdir" : "unlink", child, err))
        return -1;
    }
  }
  return 0;
}

void copy_times(const std::string& src, const std::string& dst) {
  // FILE_FLAG_BACKUP_SEMANTICS lets directories be opened as well, so copytree can copy a
  // directory's times.
  HANDLE from = ::CreateFileW(widen(src).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (from == INVALID_HANDLE_VALUE) return;
  FILETIME created{}, accessed{}, written{};
  bool have = ::GetFileTime(from, &created, &accessed, &written) != 0;
  ::CloseHandle(from);
  if (!have) return;
  HANDLE to = ::CreateFileW(widen(dst).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Only the access and write times are copied; the creation time stays the copy's own, and every
  // failure is passed over silently.
  if (to == INVALID_HANDLE_VALUE) return;
  ::SetFileTime(to, nullptr, &accessed, &written);
  ::CloseHandle(to);
}

// Whether a link's target is there: opening it follows the link.
bool target_exists(const std::string& path) {
  // No access rights are asked for, only that the path opens; without
  // FILE_FLAG_OPEN_REPARSE_POINT, the open goes through the link to its target.
  HANDLE target = ::CreateFileW(widen(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(target);
  return true;
}

int copy_with_flags(const char* src, const char* dst, DWORD flags) {
  // Without COPY_FILE_FAIL_IF_EXISTS, an existing dst is overwritten.
  if (::CopyFileExW(widen(src).c_str(), widen(dst).c_str(), nullptr, nullptr, nullptr, flags))
    return 0;
  return win::fail_with_last_error();
}

}  // namespace

// Passes the value through unchanged; rmtree_at in this file accepts nothing but kNoDirFd.
int at_dir(int dir_fd) { return dir_fd; }

// mode is ignored.
int makedirs(const char* path, mode_t /*mode*/, bool exist_ok) {
  // Trailing separators are dropped, except the one of a drive root: "C:\a\" becomes "C:\a", while
  // "C:\" stays.
  std::string p(path);
  while (p.size() > 1 && is_separator(p.back()) && !(p.size() == 3 && p[1] == ':')) p.pop_back();
  if (p.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (is_directory_w(widen(p))) {
    if (exist_ok) return 0;
    errno = EEXIST;
    return -1;
  }
  auto slash = p.find_last_of("/\\");
  // For "C:\a" the parent is "C:", which becomes "C:\" below.
  if (slash != std::string::npos && slash > 0) {
    std::string parent = p.substr(0, slash);
    // "C:" alone names the drive's current folder; its root is "C:\".
    if (parent.size() == 2 && parent[1] == ':') parent += '\\';
    // A drive's root is never created: a missing drive fails below.
    if (parent != p && !is_directory_w(widen(parent)) && makedirs(parent.c_str(), 0777, true) != 0)
      return -1;
  }
  // For a missing drive, makedirs("C:\") finds its parent equal to itself, skips the recursion and
  // fails at this call.
  if (::CreateDirectoryW(widen(p).c_str(), nullptr)) return 0;
  DWORD code = ::GetLastError();
  // As in the POSIX form, a directory created by someone else in between counts as success with
  // exist_ok.
  if (code == ERROR_ALREADY_EXISTS && exist_ok && is_directory_w(widen(p))) return 0;
  errno = win::errno_for(code);
  return -1;
}

int rmtree_at(const char* path, bool ignore_errors, const RmtreeOnError* onerror, int dir_fd) {
  std::string shown(path);
  if (dir_fd != kNoDirFd) {
    // Windows has no directory handles for relative paths.
    return report_tree_error(ignore_errors, onerror, "open", shown, ENOSYS) ? 0 : -1;
  }
  // GetFileAttributesW plays the part of lstat here, since it reports a link's own attributes.
  DWORD a = attributes_of(widen(shown));
  if (a == kNoAttributes) {
    return report_tree_error(ignore_errors, onerror, "lstat", shown,
                             win::errno_for(::GetLastError()))
               ? 0
               : -1;
  }
  if (is_reparse_point(a)) {
    // A link to a directory is never followed: refusing it keeps the target's contents safe.
    return report_tree_error(ignore_errors, onerror, "islink", shown, ENOTDIR) ? 0 : -1;
  }
  if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return report_tree_error(ignore_errors, onerror, "scandir", shown, ENOTDIR) ? 0 : -1;
  }
  if (remove_tree_contents(shown, ignore_errors, onerror) != 0) return -1;
  if (!::RemoveDirectoryW(widen(shown).c_str()) &&
      !report_tree_error(ignore_errors, onerror, "rmdir", shown, win::errno_for(::GetLastError())))
    return -1;
  return 0;
}

int copyfile(const char* src, const char* dst) {
  // Directories, and links that carry the directory attribute, are refused with EISDIR before
  // CopyFileExW is tried.
  if (is_directory_w(widen(src))) {
    errno = EISDIR;
    return -1;
  }
  return copy_with_flags(src, dst, 0);
}

int copyfile_links(const char* src, const char* dst, bool follow_symlinks) {
  // A reparse point is copied as a link only when links are not followed; a failed attribute query
  // counts as no link and goes on to copyfile.
  if (!follow_symlinks && is_reparse_point(attributes_of(widen(src)))) {
    return copy_with_flags(src, dst, COPY_FILE_COPY_SYMLINK);
  }
  return copyfile(src, dst);
}

int copy2(const char* src, const char* dst) {
  if (copyfile(src, dst) != 0) return -1;
  // Only the times are carried over, not the permission bits.
  copy_times(src, dst);
  return 0;
}

int copytree_with(const char* src, const char* dst, const CopyTreeOptions& options) {
  CopyFunction copy = options.copy_function != nullptr ? options.copy_function : copy2;
  std::vector<std::string> names;
  // No handle is held: the directory is listed by its path.
  if (!directory_names(src, names)) return -1;
  std::sort(names.begin(), names.end());
  std::vector<std::string> ignored;
  if (options.ignore) ignored = options.ignore(src, names);
  if (makedirs(dst, 0777, options.dirs_exist_ok) != 0) return -1;
  // Like a copy by hand, one failing entry does not stop the others; the first error is kept.
  int first_error = 0;
  for (const std::string& name : names) {
    if (std::find(ignored.begin(), ignored.end(), name) != ignored.end()) continue;
    std::string from = std::string(src) + "/" + name;
    std::string to = std::string(dst) + "/" + name;
    DWORD a = attributes_of(widen(from));
    int result = 0;
    if (a == kNoAttributes) {
      result = win::fail_with_last_error();
    } else if (is_reparse_point(a) && options.symlinks) {
      result = copy_with_flags(from.c_str(), to.c_str(), COPY_FILE_COPY_SYMLINK);
    } else if (is_reparse_point(a) && !target_exists(from)) {
      if (options.ignore_dangling_symlinks) continue;
      errno = ENOENT;
      result = -1;
    } else if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      result = copytree_with(from.c_str(), to.c_str(), options);
    } else {
      result = copy(from.c_str(), to.c_str());
    }
    if (result != 0 && first_error == 0) first_error = errno != 0 ? errno : EIO;
  }
  // As in the POSIX form, the times are set after the entries, which would otherwise change them
  // again.
  copy_times(src, dst);
  if (first_error != 0) {
    errno = first_error;
    return -1;
  }
  return 0;
}

}  // namespace guard::native
