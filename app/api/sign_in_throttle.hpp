// Sign-in throttling per client address, for the team listener: the per-account lock of the
// store stops guessing one account's password, this stops one machine from trying many
// accounts. Held in memory only; the clock is the system's one clock, so tests can move it.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qelvan::api {

class SignInThrottle {
 public:
  //! Failed sign-ins from one address within WINDOW_SECONDS that block it.
  static constexpr int MAX_FAILURES = 10;
  static constexpr double WINDOW_SECONDS = 900;
  //! How long a blocked address stays blocked.
  static constexpr double BLOCK_SECONDS = 900;

  //! Whole minutes (at least 1) until `address` may try again; 0 when it may now.
  int minutes_blocked(const std::string& address);
  //! Counts a failed sign-in from `address`; true when this failure blocked it.
  bool record_failure(const std::string& address);
  //! Forgets every address (the listener was switched off).
  void clear();

 private:
  struct Record {
    std::vector<double> failures;
    double blocked_until = 0;
  };
  //! Drops failures older than the window; removes records with nothing left.
  void prune(double now);

  std::mutex lock_;
  std::unordered_map<std::string, Record> records_;
};

//! The answer to a blocked address.
std::string throttled_message(int minutes);

}  // namespace qelvan::api
