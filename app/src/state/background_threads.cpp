/*
 * Keeps a mutex-guarded list of named threads, each sharing a done flag with its entry. A body
 * that returns sets its flag; a later start joins and drops that entry, while stop_all takes the
 * whole list and ends it. Stopping is cooperative: bodies must watch their token, as the sliced
 * sleep and the child reaper here do.
 */
#include "state/background_threads.hpp"

#include <pthread.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <utility>

namespace korven::app {

BackgroundThreads::~BackgroundThreads() {
  stop_all();
}

void BackgroundThreads::start(std::string name, Body body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> hold(mutex_);
  // Finished threads (firmware jobs, reapers) are joined here, so the list stays short.
  entries_.remove_if([](Entry& e) {
    if (!e.done->load()) return false;
    e.thread.join();
    return true;
  });
  // Linux takes 15 characters plus the terminator and refuses longer names, so "firmware-update-1"
  // shows as "firmware-update".
  const std::string shown = name.substr(0, 15);
  std::jthread thread([shown, done, body = std::move(body)](std::stop_token stop) {
    ::pthread_setname_np(::pthread_self(), shown.c_str());
    body(std::move(stop));
    done->store(true);
  });
  entries_.push_back(Entry{std::move(name), std::move(done), std::move(thread)});
}

void BackgroundThreads::stop_all() {
  std::list<Entry> stopping;
  {
    // The joins happen outside this lock, so a stopping body can still call start() or running()
    // without deadlock.
    std::lock_guard<std::mutex> hold(mutex_);
    stopping.swap(entries_);
  }
  // All are asked first, so their ends overlap; then each is waited for.
  for (Entry& e : stopping) e.thread.request_stop();
  for (Entry& e : stopping)
    if (e.thread.joinable()) e.thread.join();
}

std::vector<std::string> BackgroundThreads::running() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> names;
  for (const Entry& e : entries_)
    if (!e.done->load()) names.push_back(e.name);
  return names;
}

BackgroundThreads& background_threads() {
  static BackgroundThreads threads;
  return threads;
}

bool sleep_unless_stopped(Clock& clock, std::uint64_t us, const std::stop_token& stop) {
  constexpr std::uint64_t kSliceUs = 20'000;
  while (us > 0) {
    if (stop.stop_requested()) return false;
    // 50,000 us is slept as 20,000, 20,000 and 10,000, with the token checked between; the minimum
    // keeps the subtraction from wrapping.
    const std::uint64_t slice = std::min(us, kSliceUs);
    clock.sleep_us(slice);
    us -= slice;
  }
  return !stop.stop_requested();
}

void reap_in_background(pid_t pid) {
  background_threads().start("reaper", [pid](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any woken;
    std::unique_lock<std::mutex> hold(m);
    while (true) {
      const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) return;
      // Polled: a blocking wait could not be told to stop.
      if (woken.wait_for(hold, stop, std::chrono::milliseconds(50), [] { return false; })) return;
      // The wait returns its predicate's value, false on timeout and stop alike, so the token
      // decides here.
      if (stop.stop_requested()) return;
    }
  });
}

}  // namespace korven::app
