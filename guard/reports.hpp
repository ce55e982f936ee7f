// What the guard tells the outside: the report file of disposed items, the fail-closed line and
// the sandbox denial line on standard error. None of these ever changes a deletion's outcome.
#pragma once

#include <string>

namespace guard {

//! The report record as one compact JSON line (with its line feed).
std::string report_line(const std::string& operation, const std::string& path,
                        long long timestamp_ms);

//! Appends a report line to KORVANTIS_SAFE_DELETE_REPORT_PATH, when set, in one write.
void _record_report(const std::string& operation, const std::string& path);

//! The fail-closed line (with its line feed).
std::string fail_closed_line(const std::string& path, const std::string& reason,
                             const std::string& detail);

//! Writes the fail-closed line to standard error.
void _emit_safe_delete_fail_closed(const std::string& path, const std::string& reason,
                                   const std::string& detail);

//! Writes "python: {path}: Operation not permitted" for a deletion the sandbox refused; a
//! relative path given with a directory handle is joined onto the handle's directory.
void _emit_sandbox_delete_denial(const char* path, int dir_fd);

}  // namespace guard
