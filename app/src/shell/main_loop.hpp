#pragma once
// The main thread's event loop: the default GLib main context, so the window's events and the page's calls
// share one thread. Calls are delivered one at a time, in the order they arrived, so synchronous commands
// never overlap.
#include <deque>
#include <mutex>

#include "dispatch/task.hpp"

typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace korven::app {

class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // From any thread. After quit() the task is dropped at once (releasing what it owns).
  void post(Task task);
  // Runs the main context (posted tasks and every other source on it) until quit(); drops the tasks still
  // queued then. An exception escaping a task is written to standard error and the loop goes on.
  void run();
  void quit();

 private:
  struct Source;
  bool has_tasks();
  void run_one();

  std::mutex mutex_;
  std::deque<Task> queue_;
  bool quitting_ = false;
  GMainLoop* loop_ = nullptr;
  GSource* source_ = nullptr;
};

}  // namespace korven::app
