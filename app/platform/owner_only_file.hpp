// A new file that only the current user can read or write, from the moment it exists: the
// place for secrets such as the generated initial password.
#pragma once

#include <string>

namespace qelvan {

//! Creates `path` for writing, failing when anything already has that name (never follows or
//! reuses a file put there), readable and writable by the current user alone: mode 0600 on
//! POSIX, a protected DACL with one entry for the user's SID on Windows. The descriptor, or -1
//! with errno set.
int create_owner_only_file(const std::string& path);

}  // namespace qelvan
