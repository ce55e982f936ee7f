// The freedesktop trash back-end (Linux and other POSIX systems): the home trash under the data
// home, a volume's own trash for items on other devices, and the trash-info files.
#pragma once

#include <string>

namespace guard {

//! The Path value of a trash-info file: printable ASCII stands for itself, every other byte
//! and the percent sign itself are written as "%XX" (upper-case hex), so the value always
//! decodes back to the original bytes.
std::string _trashinfo_encode(const std::string& path);

//! The trash directory for the volume mounted at `volume_root`, created (0700) when missing.
std::string _find_ext_volume_trash(const std::string& volume_root);

//! Moves `path` into `trash_dir` ("files" and "info"), writing its trash-info file first; the
//! Path value is relative when the item lies inside `top_dir`. Throws `guard::Failure`.
void _trash_move(const std::string& path, const std::string& trash_dir, const std::string& top_dir);

//! The freedesktop body of `_platform_trash`.
void freedesktop_trash(const std::string& path);

}  // namespace guard
