// Reading the guard's environment variables: a variable counts as set when it is present and
// not empty; a flag is on only for exactly "1".
#pragma once

#include <optional>
#include <string>

namespace guard {

//! The variable's value when it is set (present and not empty).
std::optional<std::string> env_value(const char* name);

//! True when the variable is exactly "1".
bool env_flag(const char* name);

}  // namespace guard
