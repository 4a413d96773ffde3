#pragma once
// The app's own threads beside the main loop and the command workers: the pump, the USB watch, firmware jobs
// and the reapers of the programs it opens. They are started here, so that the app can tell every one of
// them to stop and wait for it before it ends: none may still run while the process's static objects (the
// MIDI service among them) are destroyed.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "device/clock.hpp"

namespace korven::app {

class BackgroundThreads {
 public:
  // The body returns once its token asks it to stop (soon: the app's exit waits for it).
  using Body = std::function<void(std::stop_token)>;

  BackgroundThreads() = default;
  // Stops and joins what still runs.
  ~BackgroundThreads();
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;

  // Runs `body` on a new thread named `name` (at most 15 characters are shown). Throws std::system_error
  // when no thread can be started.
  void start(std::string name, Body body);
  // Asks every thread started so far to stop, then waits for each. Threads started afterwards run on.
  void stop_all();
  // The names of the threads whose bodies have not returned yet.
  std::vector<std::string> running() const;

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  mutable std::mutex mutex_;
  std::list<Entry> entries_;
};

// The app's one set of background threads; the app stops them when its loop has ended.
BackgroundThreads& background_threads();

// Sleeps on `clock` in short slices; false, at once, when the stop is asked for.
bool sleep_unless_stopped(Clock& clock, std::uint64_t us, const std::stop_token& stop);

// Waits for a child program on a background thread, so it leaves no zombie; at the app's exit the child is
// left to run on its own.
void reap_in_background(pid_t pid);

}  // namespace korven::app
