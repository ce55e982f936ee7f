/*
 * Store::audit writes one audit_logs row in its own write transaction. audit_logs reads the newest
 * rows first, across all tenants when the scope is empty.
 */
#include "app/store/read_session.hpp"
#include "app/store/store.hpp"

namespace qelvan {
void Store::audit(const Json& user, const std::string& action, const std::string& entity,
                  const std::string& entity_id, const std::string& detail,
                  const std::string& tenant_id) {
  // An explicit tenant_id wins over the user's own. With a null user and no tenant_id, the row has
  // an empty tenant.
  std::string tenant = !tenant_id.empty() ? tenant_id : string_member(user, "tenant_id");
  WriteTransaction tx(*conn_);
  conn_->execute(
      "INSERT INTO audit_logs(id, tenant_id, user_id, username, action, entity, entity_id, "
      "detail, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {uid("a_"), tenant, string_member(user, "id"), string_member(user, "username"), action, entity,
       entity_id, detail, now_iso()});
  tx.commit();
}

Json Store::audit_logs(const Scope& tenant_id, long long limit) const {
  // Rows of the same second come newest-inserted first, so the order is at least repeatable.
  if (tenant_id) {
    return _rows(
        "SELECT * FROM audit_logs WHERE tenant_id = ? ORDER BY created_at DESC, rowid DESC "
        "LIMIT ?",
        {*tenant_id, limit});
  }
  return _rows("SELECT * FROM audit_logs ORDER BY created_at DESC, rowid DESC LIMIT ?", {limit});
}

}  // namespace qelvan
