/*
 * Keeps the in-memory table of sessions keyed by random tokens. Every method takes the same
 * recursive mutex, so request threads can share the table. Each session expires SESSION_TTL
 * seconds after opening. Network sessions also record client address, start and last use, and
 * lapse after network_idle_seconds_ without a lookup. Lapsed entries are removed only when
 * get_session or network_sessions meets them.
 */
#include "app/api/sessions.hpp"

#include <algorithm>

#include "app/platform/clock.hpp"
#include "app/platform/security.hpp"

namespace qelvan::api {
namespace {

std::string random_uuid4_hex() {
  std::string bytes = security::random_bytes(16);
  // Sets the version nibble to 4 and the top two variant bits to 10, the layout of a random
  // version-4 UUID; every other bit stays random.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  return security::to_hex(bytes);
}

}  // namespace

std::string new_session_token() {
  // Two such values joined make the token, so it carries twice the random bits of one.
  return random_uuid4_hex() + random_uuid4_hex();
}

std::string SessionTable::open_session(const nlohmann::ordered_json& user) {
  std::string token = new_session_token();
  // Only user and expiry are given here; open_network_session also sets the network flag, address,
  // start and last-use time.
  Session session{std::make_shared<const nlohmann::ordered_json>(user),
                  clock::epoch_seconds() + SESSION_TTL};
  // The token and session are made before locking, so the random source is never called under the
  // lock.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sessions_[token] = std::move(session);
  return token;
}

std::string SessionTable::open_network_session(const nlohmann::ordered_json& user,
                                               const std::string& client_address) {
  std::string token = new_session_token();
  double now = clock::epoch_seconds();
  Session session{std::make_shared<const nlohmann::ordered_json>(user), now + SESSION_TTL, true,
                  client_address, now, now};
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sessions_[token] = std::move(session);
  return token;
}

void SessionTable::set_network_idle_seconds(double seconds) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Idleness is computed at lookup, so a new value applies to existing network sessions on their
  // next check.
  network_idle_seconds_ = seconds;
}

bool SessionTable::idle_too_long(const Session& session, double now) const {
  // Example: with 7200 idle seconds and last use at 1000, a lookup at 8201 gives 7201 > 7200 and
  // lapses; at 8200 the session stays.
  return session.network && now - session.last_used > network_idle_seconds_;
}

std::optional<Session> SessionTable::get_session(const std::string& token) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto found = sessions_.find(token);
  if (found == sessions_.end()) return std::nullopt;
  double now = clock::epoch_seconds();
  // Expiry is strict: an exp equal to now is still live.
  if (found->second.exp < now || idle_too_long(found->second, now)) {
    sessions_.erase(found);
    return std::nullopt;
  }
  // Only network sessions count their use: the idle time-out is theirs alone.
  if (found->second.network) found->second.last_used = now;
  // A copy is returned; its user is a shared pointer to const JSON, so the copy shares it.
  return found->second;
}

std::size_t SessionTable::close_network_sessions() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Returns how many were closed; local sessions are kept.
  return std::erase_if(sessions_, [](const auto& entry) { return entry.second.network; });
}

std::vector<NetworkSessionView> SessionTable::network_sessions() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  double now = clock::epoch_seconds();
  std::vector<NetworkSessionView> live;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const Session& session = it->second;
    if (!session.network) {
      ++it;
      continue;
    }
    if (session.exp < now || idle_too_long(session, now)) {
      it = sessions_.erase(it);
      continue;
    }
    live.push_back({session.user, session.client_address, session.since, session.last_used});
    ++it;
  }
  // Oldest session first.
  std::sort(live.begin(), live.end(),
            [](const auto& a, const auto& b) { return a.since < b.since; });
  return live;
}

void SessionTable::close_session(const std::string& token) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sessions_.erase(token);
}

void SessionTable::close_all() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sessions_.clear();
}

std::size_t SessionTable::close_user_sessions(const std::string& user_id,
                                              const std::string& kept_token) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::size_t closed = 0;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const nlohmann::ordered_json& user = *it->second.user;
    auto id = user.find("id");
    // A user whose JSON lacks a string id never matches.
    bool owned = id != user.end() && id->is_string() && id->get_ref<const std::string&>() == user_id;
    // The kept token lets the caller's own session survive while that user's other sessions close.
    if (owned && it->first != kept_token) {
      it = sessions_.erase(it);
      ++closed;
    } else {
      ++it;
    }
  }
  return closed;
}

std::size_t SessionTable::size() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return sessions_.size();
}

}  // namespace qelvan::api
