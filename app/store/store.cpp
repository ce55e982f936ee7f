#include "app/store/store.hpp"

#include <sqlite3.h>

#include "app/store/read_session.hpp"

namespace qelvan {

const TextPairs& Store::CASE_FIELDS = qelvan::CASE_FIELDS;

// ---- ReaderPool -----------------------------------------------------------------------------

std::unique_ptr<Connection> ReaderPool::acquire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      auto reader = std::move(idle_.back());
      idle_.pop_back();
      return reader;
    }
  }
  // Lent to one read session, on one thread, at a time.
  auto reader = std::make_unique<Connection>(db_file_, Connection::Sharing::one_thread);
  // A reader must never be the one that writes: writes belong to the shared connection.
  reader->exec("PRAGMA query_only=ON");
  return reader;
}

void ReaderPool::release(std::unique_ptr<Connection> reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.size() < MAX_IDLE) idle_.push_back(std::move(reader));
}

// ---- ReadSession ----------------------------------------------------------------------------

Store::ReadSession::ReadSession(const Store& store) : store_(store) {
  Connection& shared = *store_.conn_;
  if (shared.in_write_transaction()) {
    conn_ = &shared;
    return;
  }
  if (!store_.readers_) {
    // Without a database file there is nothing to open a reader on: read on the shared
    // connection while no write sequence is in progress.
    memory_lock_ = std::unique_lock<std::recursive_mutex>(shared.write_lock());
    conn_ = &shared;
    return;
  }
  reader_ = store_.readers_->acquire();
  conn_ = reader_.get();
  conn_->exec("BEGIN");
  in_read_transaction_ = true;
}

Store::ReadSession::~ReadSession() {
  if (in_read_transaction_) {
    try {
      conn_->exec("COMMIT");
    } catch (...) {
      reader_.reset();  // a reader in an unknown state is closed rather than reused
    }
  }
  if (reader_) store_.readers_->release(std::move(reader_));
}

Json Store::ReadSession::rows(const std::string& sql, const SqlParams& params) {
  return Json(conn_->query(sql, params));
}

Json Store::ReadSession::one(const std::string& sql, const SqlParams& params) {
  return conn_->query_one(sql, params);
}

// ---- Store ----------------------------------------------------------------------------------

Store::Store(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {
  const char* file = sqlite3_db_filename(conn_->handle(), "main");
  if (file && *file) readers_ = std::make_unique<ReaderPool>(file);
}

Store::~Store() = default;

Json Store::_rows(const std::string& sql, const SqlParams& params) const {
  ReadSession session(*this);
  return session.rows(sql, params);
}

Json Store::_one(const std::string& sql, const SqlParams& params) const {
  ReadSession session(*this);
  return session.one(sql, params);
}

}  // namespace qelvan
