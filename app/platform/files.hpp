// Throwing helpers over the file-primitive table for application code.
//
// Each helper calls through `guard::primitives()` so that the safe-delete guard sees every file
// operation; failures raise `std::system_error` with the path in the message.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qelvan::files {

//! Reads a whole file; throws on failure.
std::string read_all(const std::string& path);
//! Creates or truncates `path` and writes `bytes`; throws on failure.
void write_all(const std::string& path, std::string_view bytes);
//! Creates a directory with its missing parents; an existing one is fine.
void make_dirs(const std::string& path, mode_t mode = 0777);
//! Atomically renames `src` over `dst`.
void replace(const std::string& src, const std::string& dst);
//! Deletes a file.
void remove_file(const std::string& path);
//! Deletes a file; an absent file is fine.
void remove_file_if_exists(const std::string& path);
//! Removes a directory tree; an absent tree is fine, other failures are skipped.
void remove_tree_quietly(const std::string& path);
//! True when `path` exists (any kind).
bool exists(const std::string& path);
//! True when `path` is a directory.
bool is_directory(const std::string& path);

}  // namespace qelvan::files
