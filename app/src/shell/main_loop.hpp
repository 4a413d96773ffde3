#pragma once
// The main thread's event loop in loopback mode: the page's calls are delivered here one at a time, in the
// order they arrived, so synchronous commands never overlap.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "dispatch/task.hpp"

namespace korven::app {

class MainLoop {
 public:
  // From any thread. After quit() the task is dropped at once (releasing what it owns).
  void post(Task task);
  // Runs posted tasks until quit(); drops the ones still queued then. An exception escaping a task is
  // written to standard error and the loop goes on.
  void run();
  void quit();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool quitting_ = false;
};

}  // namespace korven::app
