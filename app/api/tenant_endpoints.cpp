/*
 * Request handlers for institutions. Listing is scoped by role, while creating and updating are
 * limited to the platform administrator. Each change runs the store call inside with_status(400,
 * …) and writes an audit entry only after the call returns.
 */
#include "app/api/tenant_endpoints.hpp"

#include <sqlite3.h>

#include "app/formats/text.hpp"

namespace qelvan::api {
void list_tenants(Call& call) {
  const Json& user = need_user(call);
  Store& store = *call.app.store;
  Json tenants = Json::array();
  if (is_super_admin(user)) {
    tenants = store.list_tenants();
  } else if (Scope own = scope(user); own && !own->empty()) {
    Json row = store.get_tenant(*own);
    if (!row.is_null()) tenants.push_back(std::move(row));
  }
  call.reply({{"tenants", std::move(tenants)}});
}

void create_tenant(Call& call) {
  const Json& user = need_user(call);
  if (!is_super_admin(user)) refuse(MSG_ONLY_SUPER_CREATES_TENANT, 403);
  const Json& body = call.body;
  // The code is trimmed once here and used both for the store call and as the audit detail.
  std::string code = trim(text_input(body, "code"));
  Json row = with_status(400, [&] {
    return call.app.store->create_tenant(code, trim(text_input(body, "name")),
                                         text_input(body, "contact"), text_input(body, "phone"),
                                         text_input(body, "address"));
  });
  // The audit target is the id of the newly created row, which is only known after the insert.
  call.app.store->audit(user, "tenant.create", "tenant", row["id"].get<std::string>(), code);
  call.reply({{"tenant", std::move(row)}});
}

void update_tenant(Call& call) {
  const Json& user = need_user(call);
  if (!is_super_admin(user)) refuse(MSG_ONLY_SUPER_CHANGES_TENANT, 403);
  const Json& body = call.body;
  // Required columns: a null is refused with a message rather than by the database.
  for (const char* key : {"code", "name", "status"}) {
    // Only keys that are present and null are refused. For example, {"name": null} is refused,
    // while a body without "name" leaves the name unchanged.
    if (body.contains(key) && body[key].is_null()) refuse(MSG_TENANT_REQUIRED_EMPTY);
  }
  std::string tenant_id = call.param(0);
  Json row;
  try {
    row = with_status(400, [&] { return call.app.store->update_tenant(tenant_id, body); });
  } catch (const DbError& e) {
    // The only unique column is the code: another institution already uses it.
    if ((e.code() & 0xFF) != SQLITE_CONSTRAINT || !body.contains("code")) throw;
    refuse("机构编码「" + text_input(body, "code") + "」已存在");
  }
  // Reached only when the update succeeded, so a refused or failed update leaves no audit entry.
  call.app.store->audit(user, "tenant.update", "tenant", tenant_id);
  call.reply({{"tenant", std::move(row)}});
}

}  // namespace qelvan::api
