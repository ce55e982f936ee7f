/*
 * Wraps one prepared SQLite statement over a borrowed Connection, which must outlive the cursor.
 * The constructor prepares and then binds through restart; next steps through the rows, and the
 * column readers apply only to the row that the last true next left current. Every SQLite failure
 * becomes a DbError carrying the connection's message and extended code.
 */
#include "app/store/row_cursor.hpp"

#include <sqlite3.h>

#include "app/formats/json_writer.hpp"

namespace qelvan {
namespace {

// Without a connection handle, the message and the code both come from the bare result code.
[[noreturn]] void raise(sqlite3* db, int rc, const std::string& context) {
  throw DbError(context + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)),
                db ? sqlite3_extended_errcode(db) : rc);
}

}  // namespace

RowCursor::RowCursor(Connection& conn, const std::string& sql, const SqlParams& params)
    : conn_(conn) {
  // Only the first statement in sql is compiled; the tail pointer is not kept, so any text after
  // it is never run.
  int rc = sqlite3_prepare_v2(conn_.handle(), sql.c_str(), static_cast<int>(sql.size()), &stmt_,
                              nullptr);
  if (rc != SQLITE_OK) raise(conn_.handle(), rc, "prepare");
  restart(params);
}

RowCursor::~RowCursor() { sqlite3_finalize(stmt_); }

void RowCursor::restart(const SqlParams& params) {
  // sqlite3_reset keeps earlier bindings, so a slot beyond params.size() keeps its old value on
  // restart.
  sqlite3_reset(stmt_);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& value = params[i];
    const int slot = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite copy the text now, so the JSON value need not outlive the
      // statement; the explicit length keeps embedded NUL bytes.
      rc = sqlite3_bind_text(stmt_, slot, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
    } else if (value.is_boolean()) {
      rc = sqlite3_bind_int64(stmt_, slot, value.get<bool>() ? 1 : 0);
    } else if (value.is_number_integer()) {
      rc = sqlite3_bind_int64(stmt_, slot, value.get<sqlite3_int64>());
    } else if (value.is_number_float()) {
      rc = sqlite3_bind_double(stmt_, slot, value.get<double>());
    } else if (value.is_null()) {
      rc = sqlite3_bind_null(stmt_, slot);
    } else {
      throw DbError("bind: parameter " + std::to_string(slot) + " is not a scalar",
                    SQLITE_MISMATCH);
    }
    if (rc != SQLITE_OK) raise(conn_.handle(), rc, "bind");
  }
}

bool RowCursor::next() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // raise never returns, so every other result code ends here as a DbError.
  raise(conn_.handle(), rc, "step");
}

RowCursor::Kind RowCursor::kind(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return Kind::integer;
    case SQLITE_FLOAT:
      return Kind::real;
    case SQLITE_NULL:
      return Kind::null;
    default:
      return Kind::text;
  }
}

std::int64_t RowCursor::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double RowCursor::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view RowCursor::text(int column) const {
  // Blob bytes for TEXT as well, as Statement::column reads them: no conversion of any kind.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

bool RowCursor::is_blob(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_BLOB;
}

bool RowCursor::is_number(int column) const {
  Kind k = kind(column);
  return k == Kind::integer || k == Kind::real;
}

double RowCursor::number(int column) const {
  switch (kind(column)) {
    case Kind::integer:
      return static_cast<double>(integer(column));
    case Kind::real:
      return real(column);
    default:
      return 0.0;
  }
}

void RowCursor::append_json(int column, std::string& out) const {
  switch (kind(column)) {
    case Kind::integer:
      json_append_integer(out, integer(column));
      return;
    case Kind::real:
      json_append_number(out, real(column));
      return;
    case Kind::null:
      out.append("null");
      return;
    case Kind::text:
      json_append_string(out, text(column));
      return;
  }
}

nlohmann::ordered_json RowCursor::json(int column) const {
  switch (kind(column)) {
    case Kind::integer:
      return integer(column);
    case Kind::real:
      return real(column);
    case Kind::null:
      return nullptr;
    case Kind::text:
      return std::string(text(column));
  }
  // Reached only for a value outside the four kinds.
  return nullptr;
}

}  // namespace qelvan
