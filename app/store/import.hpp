// Importing cases and their payments from the items of a JSON backup into one institution.
//
// Each item is one case (read like a new case) with its payments; every case and every payment
// stands on its own, so a bad item or a bad payment is reported and the others go on. Items are
// written in short batches: one write transaction per batch, each case and each payment in a
// savepoint of its own inside it. A batch ends after a few items or a few milliseconds, so an
// import of thousands of cases never holds the write lock long enough to stall other requests,
// and does not pay for one commit per case either.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "app/rules/records.hpp"

namespace qelvan {

class Store;

//! How long one batch of an import may hold the write lock, at most.
struct ImportBatching {
  std::size_t max_items = 100;
  std::chrono::milliseconds max_time{25};
};

struct ImportResult {
  //! Case numbers of the created cases, in item order.
  Json imported = Json::array();
  //! Messages in the order in which they arose.
  Json errors = Json::array();
};

//! Creates the cases of `items` (a JSON array) in `tenant_id` with `created_by` as creator.
ImportResult import_cases(Store& store, const Json& items, const std::string& tenant_id,
                          const std::string& created_by, ImportBatching batching = {});

}  // namespace qelvan
