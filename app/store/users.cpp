/*
 * Creates, updates and re-passwords user rows, each write in a WriteTransaction on the shared
 * connection, with any password hashing done before that transaction starts. Reads go through
 * `_one` and `_rows`. get_user and get_user_by_username return whole rows, password_hash and salt
 * included, while list_users selects a column list that leaves them out.
 */
#include "app/errors.hpp"
#include "app/platform/security.hpp"
#include "app/store/input.hpp"
#include "app/store/read_session.hpp"
#include "app/store/store.hpp"

namespace qelvan {

Json Store::create_user(const std::string& username, const std::string& password,
                        const std::string& role, const std::optional<std::string>& tenant_id,
                        const std::string& display_name, bool must_change_password) {
  // The role is refused before hashing, so a bad role costs no derivation.
  if (!is_role(role)) throw ValidationError(unknown_role_message(role));
  // The slow derivation runs before the lock so other writers are not held up.
  auto [hash, salt] = security::hash_password(password);
  std::string id = uid("u_");
  {
    WriteTransaction tx(*conn_);
    // The username check and the insert share one transaction, so a parallel creation of the same
    // name cannot slip in between them.
    if (!conn_->query_one("SELECT id FROM users WHERE username = ?", {username}).is_null()) {
      throw ValidationError("用户名「" + username + "」已存在");
    }
    std::string now = now_iso();
    // A missing tenant_id is stored as SQL NULL rather than an empty string, and
    // must_change_password is stored as 1 or 0.
    conn_->execute(
        "INSERT INTO users(id, tenant_id, username, password_hash, salt, display_name, role, "
        "status, must_change_password, created_at, updated_at) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, ?)",
        {id, tenant_id ? Json(*tenant_id) : Json(nullptr), username, hash, salt, display_name,
         role, must_change_password ? 1 : 0, now, now});
    tx.commit();
  }
  // Read after the transaction scope closes, so the returned row is the committed one.
  return get_user(id);
}

Json Store::get_user(const std::string& user_id) const {
  return _one("SELECT * FROM users WHERE id = ?", {user_id});
}

Json Store::get_user_by_username(const std::string& username) const {
  return _one("SELECT * FROM users WHERE username = ?", {username});
}

Json Store::list_users(const Scope& tenant_id) const {
  const std::string columns =
      "SELECT id, tenant_id, username, display_name, role, status, must_change_password, "
      "created_at, last_login_at FROM users ";
  // With a scope, users whose tenant_id is NULL never match, because SQL equality is false for
  // NULL; without a scope, every user is listed.
  if (tenant_id) {
    return _rows(columns + "WHERE tenant_id = ? ORDER BY created_at, rowid", {*tenant_id});
  }
  return _rows(columns + "ORDER BY created_at, rowid");
}

Json Store::update_user(const std::string& user_id, const Json& fields) {
  static const char* const ALLOWED[] = {"role", "status", "tenant_id", "display_name"};
  std::string assignments;
  SqlParams params;
  for (const char* field : ALLOWED) {
    if (!input::has(fields, field)) continue;
    assignments += std::string(field) + " = ?, ";
    params.push_back(input::text_value(fields, field));
  }
  // Nothing is written when no allowed key is present, yet the current row (null for an unknown
  // id) is still returned.
  if (!params.empty()) {
    params.push_back(now_iso());
    params.push_back(user_id);
    // The transaction lives inside this block, so it commits before get_user reads.
    WriteTransaction tx(*conn_);
    conn_->execute("UPDATE users SET " + assignments + "updated_at = ? WHERE id = ?", params);
    tx.commit();
  }
  return get_user(user_id);
}

void Store::set_password(const std::string& user_id, const std::string& new_password) {
  auto [hash, salt] = security::hash_password(new_password);
  // An unknown user_id updates zero rows; the commit still succeeds and nothing changes.
  WriteTransaction tx(*conn_);
  conn_->execute(
      "UPDATE users SET password_hash = ?, salt = ?, must_change_password = 0, updated_at = ? "
      "WHERE id = ?",
      {hash, salt, now_iso(), user_id});
  tx.commit();
}

}  // namespace qelvan
