// The external trash program shipped beside the guard: where it lies and how a run is judged.
#pragma once

#include <string>

namespace guard {

//! "<system>-<processor>" (".exe" on Windows), e.g. linux-x64, darwin-arm64, win32-x64.exe.
std::string trash_program_file_name();

//! The full path of the trash program: in VAREN_TRASH_DIR when set, else in "varen-trash"
//! beside the directory that holds the guard (the ".." stays in the path).
std::string _get_trash_bin();

//! True when the program moved `path` (absolute) to the trash; false when the program is not
//! available, so that the caller uses the platform back-end. Throws `guard::Failure` when the
//! program ran and reported failure, or could not be started for an unexpected system reason.
bool _try_trash_via_binary(const std::string& path);

}  // namespace guard
