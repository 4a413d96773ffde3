#pragma once
// A move-only piece of work, so calls that own their answer channel can be queued.
#include <memory>
#include <utility>

namespace korven::app {

class Task {
 public:
  Task() = default;
  template <typename F>
  Task(F f) : body_(std::make_unique<Body<F>>(std::move(f))) {}  // NOLINT: implicit on purpose

  explicit operator bool() const { return body_ != nullptr; }
  void operator()() { body_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct Body final : Base {
    explicit Body(F fn) : f(std::move(fn)) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> body_;
};

}  // namespace korven::app
