/*
 * Tenant rows are created and updated in a WriteTransaction on the shared connection. Each write
 * method reads its row back through `_one` only after the transaction scope has closed, so that
 * read runs on a pooled reader and sees the committed row.
 */
#include "app/errors.hpp"
#include "app/store/input.hpp"
#include "app/store/read_session.hpp"
#include "app/store/store.hpp"

namespace qelvan {

Json Store::create_tenant(const std::string& code, const std::string& name,
                          const std::string& contact, const std::string& phone,
                          const std::string& address, const std::string& status) {
  std::string id = uid("t_");
  {
    WriteTransaction tx(*conn_);
    // The code check runs inside the transaction, under the write lock, so two concurrent
    // creations with the same code cannot both find it free.
    if (!conn_->query_one("SELECT id FROM tenants WHERE code = ?", {code}).is_null()) {
      throw ValidationError("机构编码「" + code + "」已存在");
    }
    std::string now = now_iso();
    conn_->execute(
        "INSERT INTO tenants(id, code, name, contact, phone, address, status, created_at, "
        "updated_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, code, name, contact, phone, address, status, now, now});
    tx.commit();
  }
  return get_tenant(id);
}

Json Store::update_tenant(const std::string& tenant_id, const Json& fields) {
  static const char* const ALLOWED[] = {"code", "name", "phone", "status", "address", "contact"};
  std::string assignments;
  SqlParams params;
  for (const char* field : ALLOWED) {
    if (!input::has(fields, field)) continue;
    assignments += std::string(field) + " = ?, ";
    params.push_back(input::text_value(fields, field));
  }
  // With none of the six keys present, nothing is written and updated_at keeps its value.
  if (params.empty()) return get_tenant(tenant_id);
  // Params follow the placeholders: field values in ALLOWED order, then updated_at, then the WHERE
  // id. For example, {"name":"A","status":"x"} gives "name = ?, status = ?, updated_at = ? WHERE
  // id = ?" with [A, x, now, id].
  params.push_back(now_iso());
  params.push_back(tenant_id);
  {
    WriteTransaction tx(*conn_);
    conn_->execute("UPDATE tenants SET " + assignments + "updated_at = ? WHERE id = ?", params);
    tx.commit();
  }
  return get_tenant(tenant_id);
}

Json Store::get_tenant(const std::string& tenant_id) const {
  return _one("SELECT * FROM tenants WHERE id = ?", {tenant_id});
}

Json Store::list_tenants() const {
  // rowid orders tenants whose created_at is equal.
  return _rows("SELECT * FROM tenants ORDER BY created_at, rowid");
}

}  // namespace qelvan
