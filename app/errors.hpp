// The one failure kind for bad input or a missing or foreign record.
#pragma once

#include <stdexcept>
#include <string>

namespace qelvan {

//! Carries the Chinese message that the API returns to the user.
class ValidationError : public std::runtime_error {
 public:
  explicit ValidationError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace qelvan
