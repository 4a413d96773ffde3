/*
 * Runs queued tasks on a fixed set of threads: post appends under the mutex and wakes one worker,
 * which takes the front task and runs it with the mutex released.
 */
#include "dispatch/worker_pool.hpp"

namespace korven::app {

WorkerPool::WorkerPool(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  // Outlives the locked block, so the dropped tasks are destroyed after the mutex is released and
  // the workers have joined.
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  for (auto& w : workers_) w.join();
}

void WorkerPool::post(Task task) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;  // dropped: the task releases what it owns
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      ready_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace korven::app
