// The server's workers: started on demand, up to MAX_WORKERS, so connections that sit idle
// or send slowly never leave a new request waiting for a free worker.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qelvan::api {

class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(std::size_t max_workers) : max_workers_(max_workers) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override;
  //! Lets the queued tasks finish and joins every worker.
  void shutdown() override;

  //! Workers started so far.
  std::size_t workers() const;

 private:
  void work();

  const std::size_t max_workers_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace qelvan::api
