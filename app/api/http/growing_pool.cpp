#include "app/api/http/growing_pool.hpp"

namespace qelvan::api {

void GrowingPool::enqueue(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;  // the server has left its accept loop
  tasks_.push_back(std::move(fn));
  // A task that no idle worker will take gets a worker of its own while there is room.
  if (tasks_.size() > idle_ && threads_.size() < max_workers_) {
    threads_.emplace_back([this] { work(); });
  }
  ready_.notify_one();
}

void GrowingPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

std::size_t GrowingPool::workers() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void GrowingPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;  // stopping, nothing left
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace qelvan::api
