// Sign-in, sign-out, the current user and the password change.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

inline constexpr const char* MSG_LOGIN_INPUT_MISSING = "请输入用户名和密码";
inline constexpr const char* MSG_LOGIN_FAILED = "用户名或密码错误";
inline constexpr const char* MSG_NEW_PASSWORD_SHORT = "新密码至少 8 位";
inline constexpr const char* MSG_OLD_PASSWORD_WRONG = "原密码不正确";
//! Minimum length of a new password, in characters.
inline constexpr std::size_t MIN_PASSWORD_CHARS = 8;

//! Number of Unicode characters of UTF-8 `text`.
std::size_t char_count(std::string_view text);

//! POST /api/login {username, password}
void login(Call& call);
//! POST /api/logout — ends the session named by the Authorization header.
void logout(Call& call);
//! GET /api/me
void me(Call& call);
//! POST /api/change-password {old, new}
void change_password(Call& call);

}  // namespace qelvan::api
