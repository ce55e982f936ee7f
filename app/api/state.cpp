/*
 * Builds the shared state. The members are filled in declaration order, and then the body makes
 * sure the schema exists, puts a Store on the same connection, and reads the secret and the
 * logger.
 */
#include "app/api/state.hpp"

#include "app/platform/db.hpp"

namespace qelvan::api {

AppState::AppState(const Layout& layout_, std::string web_dir_)
    : layout(layout_),
      config(load_config(layout_.root)),
      conn(connect(layout_.db)),
      backups(layout_.backup),
      web_dir(std::move(web_dir_)) {
  // The schema must exist before the Store is made and asked for the secret.
  init_db(*conn);
  store = std::make_unique<Store>(conn);
  secret = store->get_secret();
  logger = get_logger(layout);
}

Scope scope(const Json& user) {
  if (user.value("role", "") == "super_admin") return std::nullopt;
  const Json& tenant = user.contains("tenant_id") ? user["tenant_id"] : Json();
  // Gives an empty string when the tenant is missing or is not text.
  return tenant.is_string() ? tenant.get<std::string>() : std::string();
}

bool is_admin(const Json& user) {
  std::string role = user.value("role", "");
  return role == "super_admin" || role == "tenant_admin";
}

}  // namespace qelvan::api
