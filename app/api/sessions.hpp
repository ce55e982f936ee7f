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
#include <vector>

namespace qelvan::api {

//! Session lifetime, counted from sign-in; using a session does not extend it.
inline constexpr double SESSION_TTL = 43200;

struct Session {
  //! The signed-in user as it was at sign-in; shared by the session's requests, never changed.
  std::shared_ptr<const nlohmann::ordered_json> user;
  //! Expiry in seconds since the Unix epoch.
  double exp = 0;
  //! Made through the team listener: ends after an idle time besides its expiry, and with the
  //! listener.
  bool network = false;
  //! The client's address, for sessions made over the network.
  std::string client_address;
  //! Sign-in and last use, in seconds since the Unix epoch.
  double since = 0;
  double last_used = 0;
};

//! A live network session as the settings page lists it.
struct NetworkSessionView {
  std::shared_ptr<const nlohmann::ordered_json> user;
  std::string client_address;
  double since = 0;
  double last_used = 0;
};

//! A new session token: two random version-4 UUIDs as 64 lowercase hex digits.
std::string new_session_token();

class SessionTable {
 public:
  //! Stores a session for `user` expiring SESSION_TTL from now; returns its token.
  std::string open_session(const nlohmann::ordered_json& user);
  //! The same for a sign-in through the team listener from `client_address`.
  std::string open_network_session(const nlohmann::ordered_json& user,
                                   const std::string& client_address);
  //! How long a network session may go unused before it ends (seconds).
  void set_network_idle_seconds(double seconds);
  //! Ends every session made over the network (the listener was switched off); how many.
  std::size_t close_network_sessions();
  //! The live network sessions, oldest sign-in first; expired and idle ones are removed.
  std::vector<NetworkSessionView> network_sessions();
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
  //! True when a network session has been idle too long at `now`.
  bool idle_too_long(const Session& session, double now) const;

  mutable std::recursive_mutex lock_;
  double network_idle_seconds_ = 7200;
  std::unordered_map<std::string, Session> sessions_;
};

}  // namespace qelvan::api
