// The item list of an import body, read from the body's text one item at a time: a backup of
// tens of thousands of cases is never held as one JSON tree.
//
// The list is the one a parsed body would give: `cases` when present and not null, else
// `cases` inside a `data` object; of repeated keys the last one counts, as in a parsed object.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "app/api/http/envelope.hpp"

namespace qelvan::api {

//! Where the item list is in the body text: which occurrence of which member.
struct ImportItemsAt {
  bool in_data = false;    //!< `data.cases` rather than `cases`
  int occurrence = 0;      //!< the n-th `cases` (or `data`) key of the top object, from 1
  int inner_occurrence = 0;  //!< with `in_data`: the n-th `cases` key inside any `data` object
};

//! Where the item list is, or nothing when the body holds none (no list, or `cases` of another
//! kind). `text` must be a JSON object (the frame has checked it).
std::optional<ImportItemsAt> find_import_items(std::string_view text);

//! Calls `sink` with each item of the list at `at`, in order, as soon as it has been read.
void for_each_import_item(std::string_view text, const ImportItemsAt& at,
                          const std::function<void(Json&)>& sink);

}  // namespace qelvan::api
