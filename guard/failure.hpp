// Failures raised inside the guard, and the per-thread record through which the table's
// errno-style entries pass their message and marks on to the caller.
#pragma once

#include <exception>
#include <string>

namespace guard {

enum class FailureKind {
  //! A system error: an errno value with its message.
  system,
  //! The broker refused the access or operation (a permission error).
  refusal,
  //! The broker attempted a host operation and it failed; passed on unchanged by deletions.
  host_op,
};

class Failure : public std::exception {
 public:
  Failure(int code, std::string message, std::string filename = {},
          FailureKind kind = FailureKind::system);

  int code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& filename() const { return filename_; }
  FailureKind kind() const { return kind_; }
  //! The `_korvantis_broker_host_op_error` mark.
  bool broker_host_op_error() const { return kind_ == FailureKind::host_op; }
  //! The `_korvantis_delete_diagnostic_emitted` mark: the sandbox denial line was written.
  bool delete_diagnostic_emitted() const { return diagnostic_emitted_; }
  void mark_delete_diagnostic_emitted() { diagnostic_emitted_ = true; }
  bool is_permission_error() const;

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int code_;
  std::string message_;
  std::string filename_;
  FailureKind kind_;
  bool diagnostic_emitted_ = false;
};

//! A system error for `code` about `filename`: "<system text>: <filename>".
Failure system_failure(int code, const std::string& filename);

//! The failure a guard wrapper reported last on this thread, or null. Each wrapper clears it on
//! entry, so after a failing call it describes that failure; a failure that a native primitive
//! reported without going through any wrapper leaves it null (errno alone tells it).
const Failure* last_failure();
void clear_last_failure();
void set_last_failure(const Failure& failure);

//! Records `failure` for the caller, sets errno to its code and returns -1.
int fail_with(const Failure& failure);

}  // namespace guard
