#include "app/store/sign_in_gate.hpp"

namespace qelvan {

SignInGate::Pass::Pass(SignInGate& gate, std::string username)
    : gate_(gate), username_(std::move(username)) {
  std::unique_lock lock(gate_.mutex_);
  auto [entry, first] = gate_.busy_.try_emplace(username_, 0);
  if (first) return;
  ++entry->second;
  gate_.released_.wait(lock, [&] { return gate_.busy_.at(username_) < 0; });
  // This attempt takes the turn; the others keep waiting behind it.
  gate_.busy_.at(username_) = -gate_.busy_.at(username_) - 1;
}

SignInGate::Pass::~Pass() {
  std::lock_guard lock(gate_.mutex_);
  int& waiting = gate_.busy_.at(username_);
  if (waiting == 0) {
    gate_.busy_.erase(username_);
    return;
  }
  // A negative value hands the turn on: exactly one waiter sees it and restores the count.
  waiting = -waiting;
  gate_.released_.notify_all();
}

}  // namespace qelvan
