// Small text helpers shared across the application.
#pragma once

#include <string>
#include <string_view>

namespace qelvan {

//! Removes leading and trailing Unicode white space (the ideographic space included).
std::string trim(std::string_view text);
//! `text` with its ASCII capitals in lower case; other bytes unchanged.
std::string lower_ascii(std::string_view text);

}  // namespace qelvan
