// Windows: the few POSIX file calls the shared code uses, taking UTF-8 paths like everything
// else in the program (the C runtime's own narrow calls would read them in the ANSI code page,
// so a Chinese folder name would not be found). Included after the system headers, under
// #ifdef _WIN32, by the files that use these calls. Defined in wide_path_win.cpp.
#pragma once

#ifdef _WIN32

#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <ctime>

// A symbolic link or junction is reported with the POSIX link type.
#ifndef S_IFLNK
#define S_IFLNK 0120000
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) (((mode) & S_IFMT) == S_IFLNK)
#endif
#ifndef S_ISVTX
#define S_ISVTX 01000
#endif

// The C runtime has no quota error; Windows' own number for it (WSAEDQUOT) keeps it distinct.
#ifndef EDQUOT
#define EDQUOT 10069
#endif

// Windows has no numeric account ids; the guard's freedesktop state keeps one all the same.
using uid_t = unsigned int;
inline uid_t getuid() { return 0; }

// stat, lstat, access and readlink on UTF-8 paths.
int guard_win_stat(const char* path, struct stat* out);
int lstat(const char* path, struct stat* out);
int guard_win_access(const char* path, int mode);
ssize_t readlink(const char* path, char* buffer, size_t size);

inline std::tm* gmtime_r(const std::time_t* time, std::tm* out) {
  return ::gmtime_s(out, time) == 0 ? out : nullptr;
}

// Flushes a descriptor's data to the disk.
inline int fsync(int fd) { return ::_commit(fd); }

// The absolute path with links resolved; `resolved` holds at least PATH_MAX bytes.
char* realpath(const char* path, char* resolved);

inline std::tm* localtime_r(const std::time_t* time, std::tm* out) {
  return ::localtime_s(out, time) == 0 ? out : nullptr;
}

#define stat(path, out) guard_win_stat(path, out)
#define access(path, mode) guard_win_access(path, mode)

#endif
