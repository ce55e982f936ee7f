/*
 * Wraps the guarded file-primitive table and plain stat calls in functions that throw
 * std::system_error. The error code is taken from errno, and the message names the operation and
 * the path. Reads and writes use stdio streams opened in binary mode.
 */
#include "app/platform/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "guard/file_primitives.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace qelvan::files {
namespace {

// Reads errno at the moment of the throw, so a caller whose failing step leaves errno unset
// assigns it first, as the read and write paths do with EIO.
[[noreturn]] void fail(const char* what, const std::string& path) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path);
}

}  // namespace

std::string read_all(const std::string& path) {
  std::FILE* file = guard::primitives().fopen(path.c_str(), "rb");
  if (file == nullptr) fail("open", path);
  std::string bytes;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  // A zero-length read ends the loop both at end of file and on error; ferror distinguishes them
  // before the stream is closed.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    errno = EIO;
    fail("read", path);
  }
  return bytes;
}

void write_all(const std::string& path, std::string_view bytes) {
  std::FILE* file = guard::primitives().fopen(path.c_str(), "wb");
  if (file == nullptr) fail("open", path);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // errno is saved right after fwrite because fclose may overwrite it. A failing fclose after a
  // good write reports its own errno instead, and EIO is used when the saved value is 0.
  int err = errno;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    errno = err != 0 ? err : EIO;
    fail("write", path);
  }
}

void make_dirs(const std::string& path, mode_t mode) {
  if (guard::primitives().makedirs(path.c_str(), mode, true) != 0) fail("mkdir", path);
}

void replace(const std::string& src, const std::string& dst) {
  if (guard::primitives().replace(src.c_str(), dst.c_str()) != 0) fail("replace", src);
}

void remove_file(const std::string& path) {
  if (guard::primitives().remove(path.c_str()) != 0) fail("remove", path);
}

void remove_file_if_exists(const std::string& path) {
  if (guard::primitives().path_unlink(path.c_str(), true) != 0) fail("remove", path);
}

void remove_tree_quietly(const std::string& path) {
  // An absent path returns before the table is touched; rmtree's result is discarded, so its other
  // failures pass silently.
  if (!exists(path)) return;
  guard::primitives().rmtree(path.c_str(), true, nullptr);
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow symbolic links, so a dangling link counts as existing, whereas
  // is_directory uses stat and follows them.
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace qelvan::files
