/*
 * Counts failed sign-ins per client address in a map guarded by one mutex. record_failure keeps
 * only the failures still inside the window, and once there are MAX_FAILURES of them it blocks the
 * address for BLOCK_SECONDS. minutes_blocked turns the time left on that block into whole minutes,
 * and prune keeps the map from growing without bound.
 */
#include "app/api/sign_in_throttle.hpp"

#include <algorithm>
#include <cmath>

#include "app/platform/clock.hpp"

namespace qelvan::api {

int SignInThrottle::minutes_blocked(const std::string& address) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = records_.find(address);
  if (found == records_.end()) return 0;
  double left = found->second.blocked_until - clock::epoch_seconds();
  if (left <= 0) return 0;
  // The time left is rounded up to whole minutes: 30 s left gives ceil(0.5) = 1, and 61 s gives 2.
  return std::max(1, static_cast<int>(std::ceil(left / 60)));
}

bool SignInThrottle::record_failure(const std::string& address) {
  std::lock_guard<std::mutex> guard(lock_);
  double now = clock::epoch_seconds();
  // Many addresses each failing once must not grow the table for good.
  if (records_.size() > 4096) prune(now);
  // operator[] creates an empty record the first time an address fails.
  Record& record = records_[address];
  std::erase_if(record.failures, [now](double at) { return now - at > WINDOW_SECONDS; });
  record.failures.push_back(now);
  if (static_cast<int>(record.failures.size()) < MAX_FAILURES) return false;
  // Clearing the failures means that, once the block runs out, counting starts again from zero.
  record.failures.clear();
  record.blocked_until = now + BLOCK_SECONDS;
  return true;
}

void SignInThrottle::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  records_.clear();
}

// Keeps a record while it is still blocked or still has a failure inside the window.
void SignInThrottle::prune(double now) {
  for (auto it = records_.begin(); it != records_.end();) {
    Record& record = it->second;
    std::erase_if(record.failures, [now](double at) { return now - at > WINDOW_SECONDS; });
    if (record.failures.empty() && record.blocked_until <= now) {
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string throttled_message(int minutes) {
  return "此电脑登录失败次数过多，请 " + std::to_string(minutes) + " 分钟后再试";
}

}  // namespace qelvan::api
