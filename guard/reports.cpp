/*
 * Builds the guard's outward messages and writes them: JSON report lines appended to the
 * configured report file, and the fail-closed and sandbox-denial lines sent to standard error.
 * Each writer catches every std::exception and returns quietly, so a problem with reporting never
 * reaches the caller.
 */
#include "guard/reports.hpp"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "guard/file_primitives.hpp"
#include "guard/paths.hpp"
#include "guard/platform.hpp"
#include "guard/state.hpp"

namespace guard {
namespace {

// A JSON string with non-ASCII characters written as they are.
std::string json_text(const std::string& text) {
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing, and
  // ensure_ascii set to false keeps valid non-ASCII text as it is.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string report_line(const std::string& operation, const std::string& path,
                        long long timestamp_ms) {
  // ordered_json keeps the keys in the order they are inserted: operation, runtime, path,
  // timestamp.
  nlohmann::ordered_json record;
  record["operation"] = operation;
  record["runtime"] = "python";
  record["path"] = path;
  record["timestamp"] = timestamp_ms;
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void _record_report(const std::string& operation, const std::string& path) {
  const auto& report_path = state().config.report_path;
  // Without a configured report path nothing is opened or written.
  if (!report_path) return;
  try {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    std::string line = report_line(
        operation, path, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    std::FILE* file = saved().fopen(report_path->c_str(), "ab");
    // A report file that cannot be opened is skipped silently.
    if (file == nullptr) return;
    // A buffer larger than the line makes the close flush it in a single append, so lines of
    // concurrent writers never interleave.
    std::vector<char> buffer(line.size() + 1);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  } catch (const std::exception&) {
  }
}

std::string fail_closed_line(const std::string& path, const std::string& reason,
                             const std::string& detail) {
  // For path /a, reason trash-failed and an empty detail, the result is
  // [safe-delete][SAFE_DELETE_FAIL_CLOSED] {"target": "/a", "reason": "trash-failed"} followed by
  // a line feed.
  std::string line = "[safe-delete][SAFE_DELETE_FAIL_CLOSED] {\"target\": " + json_text(path) +
                     ", \"reason\": " + json_text(reason);
  if (!detail.empty()) line += ", \"detail\": " + json_text(detail);
  return line + "}\n";
}

void _emit_safe_delete_fail_closed(const std::string& path, const std::string& reason,
                                   const std::string& detail) {
  try {
    write_stderr(fail_closed_line(path, reason, detail));
  } catch (const std::exception&) {
  }
}

void _emit_sandbox_delete_denial(const char* path, int dir_fd) {
  if (path == nullptr) return;
  try {
    std::string text = path;
    // Only a relative path that comes with a real directory handle is joined; when the handle's
    // directory cannot be found, no line is written at all.
    if (dir_fd != kNoDirFd && (text.empty() || text[0] != '/')) {
      auto directory = platform().directory_of_handle(dir_fd);
      if (!directory) return;
      text = join(*directory, text);
    }
    // abspath makes a path that is still relative absolute against the current directory.
    write_stderr("python: " + abspath(text) + ": Operation not permitted\n");
  } catch (const std::exception&) {
  }
}

}  // namespace guard
