// One sign-in check at a time per username: the lock test, the password check and the failure
// count of one attempt finish before the next attempt on the same name starts, so parallel
// wrong passwords cannot all pass the lock test before the fifth failure is counted.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qelvan {

class SignInGate {
 public:
  //! Holds the gate of one username for its lifetime.
  class Pass {
   public:
    Pass(SignInGate& gate, std::string username);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    SignInGate& gate_;
    std::string username_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  //! Usernames with an attempt in progress, mapped to the attempts waiting behind it; an entry
  //! leaves the map with its last attempt, so the map stays as small as the traffic.
  std::unordered_map<std::string, int> busy_;
};

}  // namespace qelvan
