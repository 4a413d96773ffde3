/*
 * Feeds a mutex-guarded queue into the default GLib main context through a custom source. post()
 * appends a task and wakes the context, GLib asks the source whether tasks wait, and run_one()
 * runs the one at the front. quit() sets a flag that closes the queue for good: later posts are
 * dropped and waiting tasks no longer count as ready.
 */
#include "shell/main_loop.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace korven::app {

// A source that is ready while tasks wait; post() wakes the context.
struct MainLoop::Source {
  // Must stay the first member: GLib hands back a GSource*, which the callbacks cast to Source*.
  GSource base;
  MainLoop* owner;

  static gboolean prepare(GSource* s, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<Source*>(s)->owner->has_tasks();
  }
  static gboolean check(GSource* s) { return reinterpret_cast<Source*>(s)->owner->has_tasks(); }
  static gboolean dispatch(GSource* s, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(s)->owner->run_one();
    return G_SOURCE_CONTINUE;
  }
};

MainLoop::MainLoop() {
  static GSourceFuncs funcs = {&Source::prepare, &Source::check, &Source::dispatch,
                               nullptr,          nullptr,        nullptr};
  loop_ = g_main_loop_new(nullptr, FALSE);
  source_ = g_source_new(&funcs, sizeof(Source));
  // Set before attaching, because the callbacks reach the loop through owner.
  reinterpret_cast<Source*>(source_)->owner = this;
  g_source_set_name(source_, "korven-main-loop");
  g_source_attach(source_, nullptr);
}

MainLoop::~MainLoop() {
  g_source_destroy(source_);
  g_source_unref(source_);
  g_main_loop_unref(loop_);
}

bool MainLoop::has_tasks() {
  std::lock_guard<std::mutex> hold(mutex_);
  return !quitting_ && !queue_.empty();
}

void MainLoop::post(Task task) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (quitting_) return;
    queue_.push_back(std::move(task));
  }
  g_main_context_wakeup(nullptr);
}

void MainLoop::run_one() {
  Task task;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (quitting_ || queue_.empty()) return;
    // Taken out under the lock but run after its release, so a task may itself call post() or
    // quit().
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

void MainLoop::run() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (quitting_) return;
  }
  g_main_loop_run(loop_);
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Swapped out so that the tasks' destructors run without the mutex held.
    dropped.swap(queue_);
  }
}

void MainLoop::quit() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    quitting_ = true;
  }
  g_main_loop_quit(loop_);
}

}  // namespace korven::app
