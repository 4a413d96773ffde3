#pragma once
// A sleeper that others can wake: a thread that waits between rounds of work is woken early when work comes
// in. A raise while nobody waits is kept for the next wait, so no arrival is missed between two waits.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korven {

class Wake {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    cv_.notify_all();
  }

  // Waits until raised or the time is up; true when raised. Either way the raise is used up.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex_);
    const bool woken = cv_.wait_for(lock, limit, [this] { return raised_; });
    raised_ = false;
    return woken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace korven
