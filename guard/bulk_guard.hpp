// The bulk-delete guard: a helper script of the supervising tool that may stop the process
// before an item is trashed.
#pragma once

#include <string>

namespace guard {

//! Returns when the deletion of `path` may go on; otherwise ends the process with status 1.
void _check_bulk_delete_guard(const std::string& path);

//! Writes `message` (with a line feed) to standard error and ends the process with status 1.
[[noreturn]] void _exit_bulk_guard_control(const std::string& message);

}  // namespace guard
