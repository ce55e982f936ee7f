/*
 * Answers GET /api/lan with the listener's status and its current network sessions, as
 * administrators see them.
 */
#include "app/api/lan_endpoints.hpp"

#include "app/platform/clock.hpp"

namespace qelvan::api {
namespace {

// Zero or negative epoch seconds give an empty text, so a status without a certificate shows no
// expiry date.
std::string local_time(double epoch_seconds) {
  if (epoch_seconds <= 0) return "";
  auto point = clock::TimePoint(std::chrono::duration_cast<clock::TimePoint::duration>(
      std::chrono::duration<double>(epoch_seconds)));
  return clock::format_local(point, "%Y-%m-%d %H:%M:%S");
}

// Empty when the key is missing or not a string.
std::string text_of(const Json& user, const char* key) {
  auto found = user.find(key);
  return found != user.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

void lan_status(Call& call) {
  const Json& admin = need_admin(call);
  Scope tenant = scope(admin);
  // Refreshing first means a change of the machine's addresses already shows in the URLs and
  // subnets answered.
  call.app.lan.refresh(call.app);
  LanStatus status = call.app.lan.status();
  Json sessions = Json::array();
  for (const NetworkSessionView& session : call.app.sessions.network_sessions()) {
    const Json& user = *session.user;
    // With a scope set, only sessions whose user has that `tenant_id` are listed; a user without a
    // string `tenant_id` compares as empty.
    if (tenant && text_of(user, "tenant_id") != *tenant) continue;
    sessions.push_back({{"user", text_of(user, "username")},
                        {"displayName", text_of(user, "display_name")},
                        {"address", session.client_address},
                        {"since", local_time(session.since)},
                        {"lastActive", local_time(session.last_used)}});
  }
  call.reply({{"enabled", status.enabled},
              {"running", status.running},
              {"port", status.port},
              {"urls", status.urls},
              {"fingerprint", status.fingerprint},
              {"certificate", status.certificate},
              {"certificateExpires", local_time(static_cast<double>(status.certificate_expires))},
              {"subnets", status.subnets},
              {"idleMinutes", status.idle_minutes},
              {"error", status.error},
              {"sessions", std::move(sessions)}});
}

}  // namespace qelvan::api
