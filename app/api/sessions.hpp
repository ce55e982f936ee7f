// The in-memory session table: token → signed-in user and expiry, under its own lock.
//
// Sessions never touch the database: recognising a user costs one lookup here. They live only
// as long as the process.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

namespace qelvan::api {

//! Session lifetime, counted from sign-in; using a session does not extend it.
inline constexpr double SESSION_TTL = 43200;

struct Session {
  //! The signed-in user as it was at sign-in; shared by the session's requests, never changed.
  std::shared_ptr<const nlohmann::ordered_json> user;
  //! Expiry in seconds since the Unix epoch.
  double exp = 0;
};

//! A new session token: two random version-4 UUIDs as 64 lowercase hex digits.
std::string new_session_token();

class SessionTable {
 public:
  //! Stores a session for `user` expiring SESSION_TTL from now; returns its token.
  std::string open_session(const nlohmann::ordered_json& user);
  //! The live session of `token`; an expired one is removed and not returned.
  std::optional<Session> get_session(const std::string& token);
  //! Removes the session of `token`, if any.
  void close_session(const std::string& token);
  //! Ends every session (after the database was replaced, no sign-in stays valid).
  void close_all();
  //! Ends every session of the account `user_id` except the one of `kept_token` (none when
  //! empty): a session carries the rights the account had at sign-in, so a change of those
  //! rights or of the password must not leave older sessions holding them. Returns how many
  //! ended.
  std::size_t close_user_sessions(const std::string& user_id, const std::string& kept_token = "");
  //! Number of stored sessions, expired ones not yet looked up included.
  std::size_t size() const;

 private:
  mutable std::recursive_mutex lock_;
  std::unordered_map<std::string, Session> sessions_;
};

}  // namespace qelvan::api
