// Checksums of whole files, read in pieces so that a large database copy never sits in memory.
#pragma once

#include <string>
#include <string_view>

namespace qelvan {

//! SHA-256 of the file at `path` as 64 lowercase hexadecimal digits; throws when it cannot be
//! read. Never use it on the live database (its files are opened by SQLite only).
std::string sha256_of_file(const std::string& path);
//! SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_of_bytes(std::string_view bytes);

}  // namespace qelvan
