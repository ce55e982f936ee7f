#include "app/api/auth_endpoints.hpp"

#include "app/rules/records.hpp"
#include "app/formats/text.hpp"

namespace qelvan::api {
namespace {

//! The sign-in check; a locked account is the refusal 429 with the store's lock message.
Json authenticate(Call& call, const std::string& username, const std::string& password) {
  return with_status(429, [&] { return call.app.store->authenticate(username, password); });
}

bool must_change(const Json& user) {
  return user.contains("must_change_password") && truthy(user["must_change_password"]);
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

void login(Call& call) {
  std::string username = trim(text_input(call.body, "username"));
  std::string password = text_input(call.body, "password");
  if (username.empty() || password.empty()) refuse(MSG_LOGIN_INPUT_MISSING);
  // No account has such a name: answered like a wrong password, without an audit row that
  // would store it.
  if (char_count(username) > Store::MAX_USERNAME_CHARS) refuse(MSG_LOGIN_FAILED, 401);

  Json user = authenticate(call, username, password);
  Store& store = *call.app.store;
  if (user.is_null()) {
    store.audit(Json(), "auth.login_failed", "", "", username);
    refuse(MSG_LOGIN_FAILED, 401);
  }
  std::string token = call.app.sessions.open_session(user);
  store.audit(user, "auth.login", "user", user["id"].get<std::string>());
  call.reply(
      {{"token", token}, {"user", _pub_user(user)}, {"mustChangePassword", must_change(user)}});
}

void logout(Call& call) {
  std::string token = bearer_token(call.req);
  if (!token.empty()) call.app.sessions.close_session(token);
  call.reply();
}

void me(Call& call) {
  const Json& user = need_user(call);
  call.reply({{"user", _pub_user(user)},
              {"mustChangePassword", must_change(user)},
              {"roles", roles_json()}});
}

void change_password(Call& call) {
  const Json& user = need_user(call);
  std::string old_password = text_input(call.body, "old");
  std::string new_password = text_input(call.body, "new");
  if (char_count(new_password) < MIN_PASSWORD_CHARS) refuse(MSG_NEW_PASSWORD_SHORT);

  std::string user_id = user["id"].get<std::string>();
  if (authenticate(call, user["username"].get<std::string>(), old_password).is_null()) {
    refuse(MSG_OLD_PASSWORD_WRONG);
  }
  call.app.store->set_password(user_id, new_password);
  // Whoever else still holds a session of this account loses it with the old password; the
  // session that changed it goes on.
  call.app.sessions.close_user_sessions(user_id, session_token(call.req));
  call.app.store->audit(user, "auth.change_password", "user", user_id);
  call.reply();
}

}  // namespace qelvan::api
