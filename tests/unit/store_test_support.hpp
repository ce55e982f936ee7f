// Shared set-up for data-store tests: a fresh database in its own temporary directory, and a
// fixed clock that every test returns to the wall clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/platform/clock.hpp"
#include "app/platform/db.hpp"
#include "app/errors.hpp"
#include "app/platform/files.hpp"
#include "app/store/store.hpp"

namespace qelvan::testing {

//! The ids of the two institutions the store tests work in.
inline const std::string T1 = "t_1";
inline const std::string T2 = "t_2";

//! A temporary directory removed (through the file-primitive table) at the end of its scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "qelvan-store-XXXXXX";
    char* made = mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() { files::remove_tree_quietly(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

//! A Store over a new database file `data/qelvan.db` in a temporary directory.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path = dir.path() + "/data/qelvan.db";
    conn = connect(db_path);
    init_db(*conn);
    store = std::make_unique<Store>(conn);
  }
  void TearDown() override { clock::set_fixed(std::nullopt); }

  //! Fixes the clock at a local date-time "YYYY-MM-DD HH:MM:SS".
  static void fix_clock(const std::string& local) { clock::set_fixed_local(local); }
  //! Moves a fixed clock forward by `seconds` (fractions allowed).
  static void advance_clock(double seconds) {
    clock::set_fixed(clock::now() + std::chrono::duration_cast<clock::TimePoint::duration>(
                                        std::chrono::duration<double>(seconds)));
  }

  //! A case body with the required fields and `extra` merged in.
  static Json case_body(const std::string& case_no, Json extra = Json::object()) {
    Json body = {{"caseNo", case_no}, {"insured", "某物流公司"}, {"recoverTarget", 100000}};
    body.update(extra);
    return body;
  }

  //! The message of the ValidationError `action` raises, or "" when it raises none.
  template <typename Action>
  static std::string validation_message(Action&& action) {
    try {
      action();
    } catch (const ValidationError& error) {
      return error.what();
    }
    return "";
  }

  TempDir dir;
  std::string db_path;
  std::shared_ptr<Connection> conn;
  std::unique_ptr<Store> store;
};

}  // namespace qelvan::testing
