// The gate every request passes on its way to its handler. Normally it only counts who is
// inside; a request that must have the data to itself (a restore of the database) waits there
// until every other request has left, while new ones wait at the gate, so no answer is ever made
// from two databases.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qelvan::api {

class RequestGate {
 public:
  //! A request inside the gate, for its lifetime.
  class Pass {
   public:
    explicit Pass(RequestGate& gate) : gate_(gate) { gate_.enter(); }
    ~Pass() { gate_.leave(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    RequestGate& gate_;
  };

  //! Called from inside the gate: waits until the caller is the only request inside and keeps
  //! new ones out until `release_others`. False (and nothing held) when others are still inside
  //! after `wait`, or another request already holds or waits to hold the gate.
  bool hold_others(std::chrono::milliseconds wait);
  //! Lets waiting requests in again.
  void release_others();

 private:
  void enter();
  void leave();

  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool holding_ = false;  // a holder waits for the others to leave, or has the gate to itself
};

}  // namespace qelvan::api
