// Path text helpers of the guard: lexical absolute forms, lenient link resolution and the
// comparison form that every bypass and replay test compares.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace guard {

//! Folds ".", ".." and repeated separators without touching the file system. A path that
//! begins with exactly two slashes keeps them (POSIX leaves their meaning to the system).
std::string normpath(const std::string& path);

//! `path` made absolute against the current directory and normalised lexically.
std::string abspath(const std::string& path);

//! Resolves symbolic links as far as the path exists; the missing rest is kept as written.
//! A link loop stops the resolution at the link.
std::string realpath_lenient(const std::string& path);

//! The comparison form: absolute, links resolved as far as the path exists.
std::string path_for_compare(const std::string& path);

//! `path` relative to `start`; both are absolute and normalised.
std::string relpath(const std::string& path, const std::string& start);

//! True when `item` lies strictly below `root` (both comparison forms); a root is not below
//! itself.
bool is_under_root(const std::string& item, const std::string& root);

//! The non-empty components between separators.
std::vector<std::string> split_components(const std::string& path);

//! The last component (after the last '/'); empty for a path ending with '/'.
std::string basename(const std::string& path);
//! Everything before the last component, without trailing separators ("/" for the root).
std::string dirname(const std::string& path);
std::string join(const std::string& a, const std::string& b);

//! Splits a file name into stem and extension: the extension runs from the last dot, and the
//! leading dots of a name never start one (".bashrc" has none).
std::pair<std::string, std::string> splitext(const std::string& name);

bool is_valid_utf8(const std::string& text);

//! `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string utf8_with_replacement(const std::string& text);

}  // namespace guard
