// Files of the web directory: which request paths name one, and their content types.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qelvan::api {

//! The real path of the regular file that `relative` (a decoded request path below the web
//! directory) names, or nothing when it names none or would lead outside `web_dir` — through
//! "..", an absolute path, a backslash, a NUL byte or a symbolic link pointing elsewhere.
std::optional<std::string> resolve_web_file(const std::string& web_dir, std::string_view relative);

//! The content type of a file by its extension (letter case ignored); unknown ones are
//! application/octet-stream.
std::string content_type_for(std::string_view file_name);

}  // namespace qelvan::api
