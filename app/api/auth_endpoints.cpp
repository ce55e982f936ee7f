#include "app/api/auth_endpoints.hpp"

#include <spdlog/spdlog.h>

#include <httplib.h>

#include "app/rules/records.hpp"
#include "app/formats/text.hpp"

namespace qelvan::api {
namespace {

//! The sign-in check; a locked account is the refusal 429 with the store's lock message.
Json authenticate(Call& call, const std::string& username, const std::string& password) {
  return with_status(429, [&] { return call.app.store->authenticate(username, password); });
}

bool must_change(const Json& user);

//! An account name as a log line may carry it: control characters (a forged line break)
//! become '?'.
std::string loggable_name(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

//! The sign-in over the network, with the per-address throttle and a log line naming the
//! client's address for every outcome. The loopback sign-in stays as it is.
void network_login(Call& call, const std::string& username, const std::string& password) {
  const std::string& address = call.req.remote_addr;
  AppState& app = call.app;
  std::string name = loggable_name(username);
  if (int minutes = app.lan.throttle.minutes_blocked(address); minutes > 0) {
    app.logger->warn("局域网登录被拒绝：来自 {}，账号 {}，此地址失败次数过多", address, name);
    refuse(throttled_message(minutes), 429);
  }
  Json user;
  try {
    // No account has so long a name: a failure without an audit row, as on loopback.
    if (char_count(username) <= Store::MAX_USERNAME_CHARS) {
      user = authenticate(call, username, password);
    } else {
      name = "（过长的账号名）";
    }
  } catch (const Refusal&) {
    app.logger->warn("局域网登录被拒绝：来自 {}，账号 {}，账号已锁定", address, name);
    app.lan.throttle.record_failure(address);
    throw;
  }
  Store& store = *app.store;
  if (user.is_null()) {
    if (char_count(username) <= Store::MAX_USERNAME_CHARS) {
      store.audit(Json(), "auth.login_failed", "", "", username);
    }
    app.logger->warn("局域网登录失败：来自 {}，账号 {}", address, name);
    if (app.lan.throttle.record_failure(address)) {
      app.logger->warn("局域网登录：来自 {} 的失败次数过多，暂停此地址登录", address);
    }
    refuse(MSG_LOGIN_FAILED, 401);
  }
  std::string token = app.sessions.open_network_session(user, address);
  store.audit(user, "auth.login", "user", user["id"].get<std::string>());
  app.logger->info("局域网登录：来自 {}，账号 {}", address, name);
  call.reply(
      {{"token", token}, {"user", _pub_user(user)}, {"mustChangePassword", must_change(user)}});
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
  if (call.network) return network_login(call, username, password);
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
