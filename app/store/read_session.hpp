// How Store reads: a pool of read-only connections on the database file, and the scoped session
// that picks the right connection for the calling thread (see the notes in store.hpp).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/platform/db.hpp"
#include "app/store/store.hpp"

namespace qelvan {

//! Idle read-only connections on one database file, opened on demand and reused.
class ReaderPool {
 public:
  explicit ReaderPool(std::string db_file) : db_file_(std::move(db_file)) {}
  //! An idle reader, or a newly opened one.
  std::unique_ptr<Connection> acquire();
  //! Gives a reader back; beyond a few idle ones it is closed.
  void release(std::unique_ptr<Connection> reader);

 private:
  static constexpr size_t MAX_IDLE = 8;
  std::string db_file_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

//! One read sequence: inside the calling thread's write transaction it uses the shared
//! connection; otherwise a pooled reader within one read transaction (one snapshot).
class Store::ReadSession {
 public:
  explicit ReadSession(const Store& store);
  ~ReadSession();
  ReadSession(const ReadSession&) = delete;
  ReadSession& operator=(const ReadSession&) = delete;

  Connection& conn() { return *conn_; }
  //! Rows as a JSON array.
  Json rows(const std::string& sql, const SqlParams& params = {});
  //! First row, or null.
  Json one(const std::string& sql, const SqlParams& params = {});

 private:
  const Store& store_;
  Connection* conn_ = nullptr;
  std::unique_ptr<Connection> reader_;
  std::unique_lock<std::recursive_mutex> memory_lock_;  // databases without a file only
  bool in_read_transaction_ = false;
};

}  // namespace qelvan
