// The platform's errno values by symbolic name, for the broker's "errorCode".
#pragma once

#include <optional>
#include <string>

namespace guard {

//! The errno value named `name` ("EEXIST"), when this platform has one of that name.
std::optional<int> errno_from_name(const std::string& name);

}  // namespace guard
