#pragma once
// A mutex that remembers when a holder left by an exception: the data it guards may be half-changed, so every
// later taker is told instead of reading it.
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace korven::app {

// Thrown to the taker of a poisoned lock; the dispatcher and the thread runner turn it into an internal
// error.
class PoisonedLock : public std::runtime_error {
 public:
  explicit PoisonedLock(const std::string& what) : std::runtime_error(what) {}
};

template <typename T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(other.owner_), exceptions_(other.exceptions_) {
      other.owner_ = nullptr;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      --held_here();
      owner_->mutex_.unlock();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {
      ++held_here();
    }

    PoisonMutex* owner_;
    int exceptions_;
  };

  PoisonMutex() = default;
  template <typename... A>
  explicit PoisonMutex(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {}

  // Blocks until the lock is free; throws PoisonedLock when an earlier holder left by an exception.
  Guard lock(const char* what = "the shared state") {
    ++waiting_;
    mutex_.lock();
    --waiting_;
    if (poisoned_) {
      mutex_.unlock();
      throw PoisonedLock(std::string(what) + " is unusable after an earlier failure");
    }
    return Guard(*this);
  }

  // For locks that guard nothing a failure could leave half-changed.
  Guard lock_ignoring_poison() {
    ++waiting_;
    mutex_.lock();
    --waiting_;
    return Guard(*this);
  }

  // The lock when it is free this moment, else none; as lock_ignoring_poison.
  std::optional<Guard> try_lock_ignoring_poison() {
    if (!mutex_.try_lock()) return std::nullopt;
    return Guard(*this);
  }

  // The lock once it is free within `patience`, else none: brief holders are waited out.
  std::optional<Guard> try_lock_for_ignoring_poison(std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
      if (auto held = try_lock_ignoring_poison()) return held;
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  bool poisoned() const { return poisoned_; }
  // Threads blocked in lock() or lock_ignoring_poison() right now; a long transfer pauses between its steps
  // only for them.
  int waiting() const { return waiting_.load(std::memory_order_relaxed); }

  // Called by a thread that just let go of the lock and will soon take it again: whoever is blocked on it
  // takes it first, so a loop of short holds cannot starve the page's commands. Returns once nobody waits (a
  // waiter stops counting as one when it holds the lock) or after `patience`; at once when nobody waits.
  void let_waiters_in(std::chrono::microseconds patience) const {
    if (waiting() == 0) return;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (waiting() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }

  // How many locks of this type the calling thread holds (for lock-order checks).
  static int held_by_this_thread() { return held_here(); }

 private:
  static int& held_here() {
    thread_local int count = 0;
    return count;
  }

  std::mutex mutex_;
  std::atomic<bool> poisoned_ = false;
  std::atomic<int> waiting_ = 0;
  T value_{};
};

}  // namespace korven::app
