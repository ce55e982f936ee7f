#include "app/api/user_endpoints.hpp"

#include "app/api/auth_endpoints.hpp"
#include "app/rules/records.hpp"
#include "app/formats/text.hpp"

namespace qelvan::api {
namespace {

constexpr const char* SUPER_ADMIN = "super_admin";

//! A user's tenant id, empty text when the account belongs to no institution.
std::string tenant_of(const Json& user) {
  auto found = user.find("tenant_id");
  return found != user.end() && found->is_string() ? found->get<std::string>() : "";
}

//! The account at the path, after the 404 and the cross-institution refusals: a caller below
//! the platform administrator may touch only non-platform accounts of the own institution.
Json target_user(Call& call, const Json& caller) {
  Json target = call.app.store->get_user(call.param(0));
  if (target.is_null()) refuse(MSG_USER_NOT_FOUND, 404);
  if (!is_super_admin(caller)) {
    bool foreign = !target["tenant_id"].is_string() || tenant_of(target) != tenant_of(caller);
    if (foreign || target.value("role", Json("")) == SUPER_ADMIN) refuse(MSG_FOREIGN_USER, 403);
  }
  return target;
}

void check_password_length(const std::string& password) {
  if (char_count(password) < MIN_PASSWORD_CHARS) refuse(MSG_PASSWORD_SHORT);
}

}  // namespace

void list_users(Call& call) {
  const Json& user = need_admin(call);
  Json users = Json::array();
  for (const Json& row : call.app.store->list_users(scope(user))) users.push_back(_pub_user(row));
  call.reply({{"users", std::move(users)}, {"roles", roles_json()}});
}

void create_user(Call& call) {
  const Json& caller = need_admin(call);
  const Json& body = call.body;
  std::string username = trim(text_input(body, "username"));
  std::string password = text_input(body, "password");
  std::string role = text_input(body, "role");
  if (role.empty()) role = "handler";
  check_password_length(password);

  std::optional<std::string> tenant;
  if (is_super_admin(caller)) {
    std::string given = text_input(body, "tenantId");
    if (!given.empty()) tenant = given;
  } else {
    tenant = tenant_of(caller);
  }
  if (role == SUPER_ADMIN && !is_super_admin(caller)) refuse(MSG_NO_SUPER_CREATE, 403);
  if (role != SUPER_ADMIN && (!tenant || tenant->empty())) refuse(MSG_ACCOUNT_NEEDS_TENANT);

  bool must_change =
      body.contains("mustChangePassword") ? truthy(body["mustChangePassword"]) : true;
  Json created = with_status(400, [&] {
    return call.app.store->create_user(username, password, role, tenant,
                                       text_input(body, "displayName"), must_change);
  });
  call.app.store->audit(caller, "user.create", "user", created["id"].get<std::string>(), username);
  call.reply({{"user", _pub_user(created)}});
}

void update_user(Call& call) {
  const Json& caller = need_admin(call);
  const Json& body = call.body;
  Json target = target_user(call, caller);
  if (!is_super_admin(caller) && body.contains("role") && body["role"] == SUPER_ADMIN) {
    refuse(MSG_NO_SUPER_PROMOTE, 403);
  }
  const Json& role = body.contains("role") ? body["role"] : target["role"];
  if (role != SUPER_ADMIN && tenant_of(target).empty()) refuse(MSG_ROLE_NEEDS_TENANT);
  // role and status are required columns: a null is refused here rather than by the database.
  if ((body.contains("role") && body["role"].is_null()) ||
      (body.contains("status") && body["status"].is_null())) {
    refuse(MSG_ROLE_STATUS_EMPTY);
  }
  // A role outside the vocabulary would be stored and silently take every right away.
  bool known_role = role.is_string() && is_role(role.get_ref<const std::string&>());
  if (body.contains("role") && !known_role) {
    refuse(unknown_role_message(role.is_string() ? role.get<std::string>() : json_text(role)));
  }

  Json fields = Json::object();
  fields["display_name"] =
      body.contains("displayName") ? body["displayName"] : target["display_name"];
  fields["role"] = role;
  fields["status"] = body.contains("status") ? body["status"] : target["status"];
  std::string user_id = call.param(0);
  Json updated = with_status(400, [&] { return call.app.store->update_user(user_id, fields); });
  // Open sessions carry the rights of sign-in: a new role or status ends them all, so the
  // account's next request is judged by what it is now.
  if (updated["role"] != target["role"] || updated["status"] != target["status"]) {
    call.app.sessions.close_user_sessions(user_id);
  }
  call.app.store->audit(caller, "user.update", "user", user_id);
  call.reply({{"user", _pub_user(updated)}});
}

void reset_password(Call& call) {
  const Json& caller = need_admin(call);
  target_user(call, caller);
  std::string password = text_input(call.body, "password");
  check_password_length(password);
  std::string user_id = call.param(0);
  call.app.store->set_password(user_id, password);
  // Whoever signed in with the old password is signed out; an administrator who resets the
  // own account keeps the session doing it, as a password change by the user would.
  call.app.sessions.close_user_sessions(
      user_id, caller["id"] == user_id ? session_token(call.req) : std::string());
  call.app.store->audit(caller, "user.reset_password", "user", user_id);
  call.reply();
}

void audit_logs(Call& call) {
  const Json& user = need_admin(call);
  long long limit = call.query_int("limit", 200);
  call.reply({{"logs", call.app.store->audit_logs(scope(user), limit)}});
}

}  // namespace qelvan::api
