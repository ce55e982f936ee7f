// Reading rows column by column, straight from SQLite, for the lists that are written as JSON
// text without a JSON tree in between (see case_list.hpp).
//
// A column reads as Statement::column gives it (INTEGER → integer, REAL → double, NULL → null,
// TEXT and BLOB → their bytes as text), so a value written from here has the same JSON as the
// same value read into a row object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/platform/db.hpp"

struct sqlite3_stmt;

namespace qelvan {

class RowCursor {
 public:
  //! Prepares `sql` on `conn` and binds `params` (null, boolean, integer, double or text).
  RowCursor(Connection& conn, const std::string& sql, const SqlParams& params = {});
  ~RowCursor();
  RowCursor(const RowCursor&) = delete;
  RowCursor& operator=(const RowCursor&) = delete;

  //! Rebinds `params` and runs the statement again from its first row.
  void restart(const SqlParams& params);
  //! Advances; true while a row is available. Throws DbError on failure.
  bool next();

  enum class Kind { integer, real, text, null };
  Kind kind(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  //! The bytes of a TEXT or BLOB column (empty for others); valid until the next step.
  std::string_view text(int column) const;
  //! True for a BLOB column (kind text).
  bool is_blob(int column) const;
  //! A number column as double; 0 for the other kinds.
  double number(int column) const;
  //! True for INTEGER and REAL columns.
  bool is_number(int column) const;

  //! Appends the column's value as JSON.
  void append_json(int column, std::string& out) const;
  //! The column as a JSON value.
  nlohmann::ordered_json json(int column) const;

 private:
  Connection& conn_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace qelvan
