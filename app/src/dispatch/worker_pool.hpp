#pragma once
// The worker pool of the asynchronous commands: each task runs to its end on one worker.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/task.hpp"

namespace korven::app {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t workers);
  // Tasks not yet started are dropped; running ones finish first.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(Task task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace korven::app
