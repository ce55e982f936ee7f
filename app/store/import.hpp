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
#include <memory>
#include <string>

#include "app/rules/records.hpp"

namespace qelvan {

class Store;
class WriteTransaction;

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

//! One import fed item by item, as the items are read: each `add` imports one item (counted
//! from 1 in the messages) inside the current batch, which ends after `max_items` items or
//! `max_time`, with a short pause before the next one begins.
class ImportRun {
 public:
  ImportRun(Store& store, std::string tenant_id, std::string created_by,
            ImportBatching batching = {});
  //! Commits what the open batch finished, when the run is left without `finish`.
  ~ImportRun();
  ImportRun(const ImportRun&) = delete;
  ImportRun& operator=(const ImportRun&) = delete;

  void add(const Json& item);
  //! Commits the last batch; the results in item order.
  ImportResult finish();

 private:
  void end_batch();

  Store& store_;
  std::string tenant_id_;
  std::string created_by_;
  ImportBatching batching_;
  ImportResult result_;
  std::size_t count_ = 0;
  std::unique_ptr<WriteTransaction> batch_;
  std::chrono::steady_clock::time_point batch_started_;
  std::size_t in_batch_ = 0;
};

//! Creates the cases of `items` (a JSON array) in `tenant_id` with `created_by` as creator.
ImportResult import_cases(Store& store, const Json& items, const std::string& tenant_id,
                          const std::string& created_by, ImportBatching batching = {});

}  // namespace qelvan
