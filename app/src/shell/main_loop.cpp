#include "shell/main_loop.hpp"

#include <cstdio>
#include <exception>

namespace korven::app {

void MainLoop::post(Task task) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (quitting_) return;
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void MainLoop::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      ready_.wait(hold, [this] { return quitting_ || !queue_.empty(); });
      if (quitting_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "main thread: internal error: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "main thread: internal error\n");
    }
  }
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    dropped.swap(queue_);
  }
}

void MainLoop::quit() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    quitting_ = true;
  }
  ready_.notify_all();
}

}  // namespace korven::app
