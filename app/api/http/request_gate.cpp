#include "app/api/http/request_gate.hpp"

namespace qelvan::api {

void RequestGate::enter() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A waiting holder goes first: otherwise a steady stream of requests would keep it out.
  changed_.wait(lock, [&] { return !holding_; });
  ++inside_;
}

void RequestGate::leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  --inside_;
  changed_.notify_all();
}

bool RequestGate::hold_others(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (holding_) return false;
  holding_ = true;
  if (!changed_.wait_for(lock, wait, [&] { return inside_ <= 1; })) {
    holding_ = false;
    changed_.notify_all();
    return false;
  }
  return true;
}

void RequestGate::release_others() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = false;
  changed_.notify_all();
}

}  // namespace qelvan::api
