// Which automatic backups to keep: the newest of each of the last 7 days, of each of the last 4
// weeks and of each of the last 12 months. A pure function, so the plan is tested on dates alone.
#pragma once

#include <string>
#include <vector>

namespace qelvan {

inline constexpr int KEEP_DAYS = 7;
inline constexpr int KEEP_WEEKS = 4;
inline constexpr int KEEP_MONTHS = 12;

//! From backups made at `created` (local "YYYY-MM-DDTHH:MM:SS", any order), the indexes of the
//! ones the plan drops on `today` ("YYYY-MM-DD"). The newest backup is always kept, and so is
//! any whose time cannot be read or lies after today.
std::vector<std::size_t> backups_to_drop(const std::vector<std::string>& created,
                                         const std::string& today);

}  // namespace qelvan
