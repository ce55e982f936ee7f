// Small text helpers shared across the application.
#pragma once

#include <string>
#include <string_view>

namespace qelvan {

//! Removes leading and trailing Unicode white space (the ideographic space included).
std::string trim(std::string_view text);

}  // namespace qelvan
