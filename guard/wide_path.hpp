// Windows: paths are UTF-8 inside the program and UTF-16 at every system call. These helpers
// convert at that boundary and turn the system's error codes into errno values, so the
// file-primitive table keeps its POSIX convention (-1 with errno) on Windows too.
// Defined in wide_path_win.cpp, compiled on Windows only.
#pragma once

#ifdef _WIN32

#include <cstdint>
#include <string>

namespace guard::win {

//! UTF-8 to the system's UTF-16 (invalid sequences become U+FFFD).
std::wstring widen(const std::string& utf8);
//! UTF-16 from the system to UTF-8.
std::string narrow(const std::wstring& wide);
//! The errno value for a Windows error code (GetLastError).
int errno_for(std::uint32_t code);
//! Sets errno from GetLastError and returns -1, the table's failure value.
int fail_with_last_error();

}  // namespace guard::win

#endif
