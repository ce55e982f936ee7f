// The tree-built answers the streamed ones are checked against: the lists, dashboard, board
// and payment list built as JSON trees from `SELECT *` rows — per case, four entry queries —
// searched and sorted as JSON records and written by nlohmann, as the API built them before
// its big answers were streamed. Test code only.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/store/store.hpp"

namespace qelvan::api::testing {

using Json = nlohmann::ordered_json;

//! The full record of one `cases` row.
Json reference_hydrate(const Store& store, const Json& row);
//! The cases list as Store::list_cases built it from hydrated records.
Json reference_list(const Store& store, const Scope& tenant, const std::string& q = "",
                    const std::string& status = "", const std::string& type = "",
                    const std::string& sort = "urgent");
//! The payment-list rows of the scope, newest first.
Json reference_payments(const Store& store, const Scope& tenant);

//! nlohmann's compact text of an answer, as the API wrote it before.
std::string nlohmann_text(const Json& answer);
//! `text` with every non-integer number rewritten in its shortest round-trip form (the one
//! deliberate difference between the two paths).
std::string shortest_numbers(const std::string& text);

}  // namespace qelvan::api::testing
