#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "app/platform/clock.hpp"
#include "app/errors.hpp"
#include "app/platform/security.hpp"
#include "app/store/read_session.hpp"
#include "app/store/store.hpp"
#include "app/formats/text.hpp"

namespace qelvan {
namespace {

std::string setting_value(const Json& row) {
  if (row.is_null()) return "";
  const Json& value = row["value"];
  return value.is_string() ? value.get<std::string>() : number_text(value);
}

// The stored lock instant; text that is not a finite number never blocks. from_chars, unlike
// stod, does not depend on the process locale (the window toolkit sets it).
double lock_instant(const std::string& text) {
  std::string trimmed = trim(text);
  double value = 0;
  auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (error != std::errc() || end != trimmed.data() + trimmed.size() || !std::isfinite(value)) {
    return 0;
  }
  return value;
}

// The stored failure count; anything unreadable counts as no failures.
long long fail_count(const std::string& text) {
  std::string trimmed = trim(text);
  long long value = 0;
  auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  return error == std::errc() && end == trimmed.data() + trimmed.size() ? value : 0;
}

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

const char* const SETTING_SQL = "SELECT value FROM settings WHERE key = ?";

}  // namespace

Json Store::authenticate(const std::string& username, const std::string& password) {
  // No account can have such a name; refused before it reaches a setting key or the log.
  if (char_count(username) > MAX_USERNAME_CHARS) return nullptr;
  const std::string lock_key = "lock:" + username;
  const std::string fail_key = "fail:" + username;
  SignInGate::Pass turn(*sign_in_gate_, username);

  std::string lock_text = setting_value(_one(SETTING_SQL, {lock_key}));
  if (!lock_text.empty()) {
    double remaining = lock_instant(lock_text) - clock::epoch_seconds();
    if (remaining > 0) {
      // Whole seconds plus one, never more than the lock's own length; capped while still a
      // double, since a stored instant far ahead does not fit an integer.
      long long seconds = remaining >= LOCK_SECONDS ? LOCK_SECONDS
                                                     : static_cast<long long>(remaining) + 1;
      throw ValidationError("登录失败次数过多，账号已锁定，请 " + std::to_string(seconds) +
                            " 秒后再试");
    }
  }

  Json user = get_user_by_username(username);
  bool accepted = !user.is_null() && user["status"] == "active" &&
                  user["salt"].is_string() && user["password_hash"].is_string() &&
                  security::verify_password(password, user["salt"].get<std::string>(),
                                            user["password_hash"].get<std::string>());
  if (!accepted) {
    record_failed_sign_in(username);
    return nullptr;
  }

  {
    WriteTransaction tx(*conn_);
    set_setting(*conn_, fail_key, "0");
    set_setting(*conn_, lock_key, "");
    conn_->execute("UPDATE users SET last_login_at = ? WHERE id = ?", {now_iso(), user["id"]});
    tx.commit();
  }
  user.erase("password_hash");
  user.erase("salt");
  return user;
}

void Store::record_failed_sign_in(const std::string& username) {
  const std::string lock_key = "lock:" + username;
  const std::string fail_key = "fail:" + username;
  bool locked = false;
  {
    // Read-increment-write under the lock, so concurrent failures are all counted.
    WriteTransaction tx(*conn_);
    long long count = fail_count(setting_value(conn_->query_one(SETTING_SQL, {fail_key}))) + 1;
    if (count >= LOCK_FAILS) {
      set_setting(*conn_, lock_key, number_text(Json(clock::epoch_seconds() + LOCK_SECONDS)));
      set_setting(*conn_, fail_key, "0");
      audit(nullptr, "auth.locked", "", "", username);
      locked = true;
    } else {
      set_setting(*conn_, fail_key, std::to_string(count));
    }
    tx.commit();
  }
  if (locked) throw ValidationError("连续失败次数过多，账号已锁定 5 分钟");
}

std::string Store::get_secret() {
  WriteTransaction tx(*conn_);
  std::string secret = setting_value(conn_->query_one(SETTING_SQL, {"app_secret"}));
  if (secret.empty()) {
    secret = security::new_secret();
    set_setting(*conn_, "app_secret", secret);
  }
  tx.commit();
  return secret;
}

}  // namespace qelvan
