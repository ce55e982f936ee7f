// UTF-8 and UTF-16 at the Windows system calls, and errno values for Windows error codes.
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "guard/trash_platform.hpp"
#include "guard/posix_win.hpp"
#include "guard/wide_path.hpp"

namespace guard::win {

// Goes through the shared converter, so invalid UTF-8 becomes U+FFFD. Each UTF-16 unit is copied
// into a wchar_t, which is 16 bits on Windows.
std::wstring widen(const std::string& utf8) {
  std::u16string wide = utf8_to_utf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string narrow(const std::wstring& wide) {
  return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

// Several Windows codes share one errno, and any code not listed becomes EINVAL.
int errno_for(std::uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD:
      return EPERM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    case ERROR_BUSY:
      return EBUSY;
    default:
      return EINVAL;
  }
}

// Must run right after the failing call, before anything can change the last error. Returning -1
// lets callers write return fail_with_last_error().
int fail_with_last_error() {
  errno = errno_for(::GetLastError());
  return -1;
}

}  // namespace guard::win

// --- The POSIX file calls of posix_win.hpp on UTF-8 paths -------------------------------------

namespace {

// Copies only the listed fields and leaves the rest of out zero. On failure out is untouched, and
// errno is whatever _wstat64 set.
int stat_wide(const std::wstring& path, struct stat* out) {
  struct _stat64 wide_status {};
  if (::_wstat64(path.c_str(), &wide_status) != 0) return -1;
  *out = {};
  out->st_dev = wide_status.st_dev;
  out->st_ino = wide_status.st_ino;
  out->st_mode = wide_status.st_mode;
  out->st_nlink = wide_status.st_nlink;
  out->st_size = static_cast<decltype(out->st_size)>(wide_status.st_size);
  out->st_atime = wide_status.st_atime;
  out->st_mtime = wide_status.st_mtime;
  out->st_ctime = wide_status.st_ctime;
  return 0;
}

// INVALID_FILE_ATTRIBUTES has every bit set, the reparse-point bit included, so it is tested first
// and a missing path counts as no link.
bool is_link_attributes(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

int guard_win_stat(const char* path, struct stat* out) {
  return stat_wide(guard::win::widen(path), out);
}

// Any reparse point is reported as a link without being followed: mode S_IFLNK with 0777, one
// link, and size and times zero. Every other path goes through _wstat64.
int lstat(const char* path, struct stat* out) {
  std::wstring wide = guard::win::widen(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return guard::win::fail_with_last_error();
  if (is_link_attributes(attributes)) {
    *out = {};
    out->st_mode = S_IFLNK | 0777;
    out->st_nlink = 1;
    return 0;
  }
  return stat_wide(wide, out);
}

int guard_win_access(const char* path, int mode) {
  // A pure X_OK request becomes 0, so it only checks that the path exists; other modes keep their
  // read and write bits.
  return ::_waccess(guard::win::widen(path).c_str(), mode & ~X_OK);
}

// The target a link resolves to (the final path of the object it names).
ssize_t readlink(const char* path, char* buffer, size_t size) {
  // A path that is not a reparse point gets EINVAL, as POSIX readlink gives for a non-link.
  std::wstring wide = guard::win::widen(path);
  if (!is_link_attributes(::GetFileAttributesW(wide.c_str()))) {
    errno = EINVAL;
    return -1;
  }
  // Opened with no access rights and with backup semantics, so a link to a directory can be opened
  // too. The final path is that of the object the link leads to.
  HANDLE target = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) return guard::win::fail_with_last_error();
  std::wstring resolved(32768, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(target, resolved.data(),
                                        static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
  ::CloseHandle(target);
  // A result of zero, or of at least the buffer size, is treated as failure.
  if (n == 0 || n >= resolved.size()) return guard::win::fail_with_last_error();
  resolved.resize(n);
  if (resolved.rfind(L"\\\\?\\", 0) == 0) resolved.erase(0, 4);
  std::string text = guard::win::narrow(resolved);
  // As with POSIX readlink, the text is cut to size and no NUL is added; the return value is the
  // byte count copied.
  size_t copied = text.size() < size ? text.size() : size;
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(copied), buffer);
  return static_cast<ssize_t>(copied);
}

char* realpath(const char* path, char* resolved) {
  std::wstring wide = guard::win::widen(path);
  HANDLE target = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    guard::win::fail_with_last_error();
    return nullptr;
  }
  std::wstring final_path(32768, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(target, final_path.data(),
                                        static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
  ::CloseHandle(target);
  if (n == 0 || n >= final_path.size()) {
    guard::win::fail_with_last_error();
    return nullptr;
  }
  final_path.resize(n);
  // Both extended forms become plain paths: \\?\UNC\srv\share becomes \\srv\share, and \\?\C:\x
  // becomes C:\x.
  if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    final_path = L"\\\\" + final_path.substr(8);
  } else if (final_path.rfind(L"\\\\?\\", 0) == 0) {
    final_path.erase(0, 4);
  }
  std::string text = guard::win::narrow(final_path);
  // The limit is checked in UTF-8 bytes after conversion, with room for the NUL; the caller's
  // buffer must hold PATH_MAX bytes.
  if (text.size() + 1 > PATH_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::copy(text.begin(), text.end(), resolved);
  resolved[text.size()] = '\0';
  return resolved;
}
