// A generated case ledger with every kind of stored value the lists must carry unchanged:
// Chinese and other scripts, quotes, backslashes, control characters, bytes that are not
// UTF-8, blobs, text where numbers belong, whole, fractional, huge, tiny and infinite amounts,
// cases without entries (empty sums), null-like values, and ties for every sort key.
//
// Written straight with SQL (fixed ids and times), so the same call always gives the same
// database; two institutions, LIST_FIXTURE_TENANT_A and LIST_FIXTURE_TENANT_B.
#pragma once

#include <string>
#include <vector>

namespace qelvan {
class Connection;
}

namespace qelvan::api::testing {

inline constexpr const char* LIST_FIXTURE_TENANT_A = "t_fixture_a";
inline constexpr const char* LIST_FIXTURE_TENANT_B = "t_fixture_b";
//! The day the fixture's dates are laid out around; fix the clock here (10:00 local).
inline constexpr const char* LIST_FIXTURE_NOW = "2025-06-15 10:00:00";

//! Writes the two institutions and their cases and entries into `conn` (schema made).
void write_list_fixture(Connection& conn);

//! Search texts that exercise the search: common and rare words, letter case in several
//! scripts, a key spanning two fields, quotes, blanks only, and words found nowhere.
std::vector<std::string> list_fixture_searches();

}  // namespace qelvan::api::testing
