// Windows: the POSIX calls the test programs use for scratch folders and the environment,
// taking and giving UTF-8 like the program. The cross build force-includes this header into
// every test source (CMakeLists.txt), so the tests themselves stay the same on both systems.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "guard/posix_win.hpp"
#include "guard/wide_path.hpp"

// Replaces the trailing XXXXXX of `pattern` and creates that folder (mode 0700 has no meaning
// here); the pattern on success, else null with errno.
inline char* mkdtemp(char* pattern) {
  std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = length - 6; i < length; ++i) pattern[i] = letters[random() % 36];
    if (::CreateDirectoryW(guard::win::widen(pattern).c_str(), nullptr)) return pattern;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  errno = EEXIST;
  return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::_wgetenv(guard::win::widen(name).c_str()) != nullptr) return 0;
  return ::_wputenv_s(guard::win::widen(name).c_str(), guard::win::widen(value).c_str()) == 0 ? 0
                                                                                             : -1;
}

inline int unsetenv(const char* name) {
  return ::_wputenv_s(guard::win::widen(name).c_str(), L"") == 0 ? 0 : -1;
}

#endif
