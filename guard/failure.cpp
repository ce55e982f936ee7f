/*
 * Implements `Failure` and a per-thread slot holding a copy of the last one recorded. Wrappers
 * clear the slot on entry and set it on failure, so readers on one thread never see another
 * thread's failure.
 */
#include "guard/failure.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace guard {
namespace {

thread_local std::optional<Failure> tl_last_failure;

}  // namespace

Failure::Failure(int code, std::string message, std::string filename, FailureKind kind)
    : code_(code), message_(std::move(message)), filename_(std::move(filename)), kind_(kind) {}

bool Failure::is_permission_error() const {
  return code_ == EACCES || code_ == EPERM;
}

Failure system_failure(int code, const std::string& filename) {
  std::string message = std::strerror(code);
  // For example, `system_failure(ENOENT, "a.txt")` gives the system text followed by ": a.txt"; an
  // empty filename leaves only the system text.
  if (!filename.empty()) message += ": " + filename;
  return Failure(code, std::move(message), filename);
}

const Failure* last_failure() {
  // The pointer refers into this thread's slot and stays valid only until that slot is next set or
  // cleared.
  return tl_last_failure ? &*tl_last_failure : nullptr;
}

void clear_last_failure() {
  tl_last_failure.reset();
}

void set_last_failure(const Failure& failure) {
  tl_last_failure = failure;
}

int fail_with(const Failure& failure) {
  set_last_failure(failure);
  // The errno is set after recording, so it matches what the caller reads right after the -1.
  errno = failure.code();
  return -1;
}

}  // namespace guard
