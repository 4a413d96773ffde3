#pragma once
// Errors are values: a Result holds either the value or the error, never both.
#include <type_traits>
#include <utility>
#include <variant>

namespace korven {

template <typename E>
struct Err {
  // A constructor rather than an aggregate, so Err(x) deduces E on compilers without aggregate deduction.
  Err(E e) : error(std::move(e)) {}
  E error;
};
template <typename E>
Err(E) -> Err<E>;

template <typename T, typename E>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
    requires std::is_constructible_v<E, F&&>
  Result(Err<F> err) : v_(std::in_place_index<1>, E(std::move(err.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  bool operator==(const Result&) const = default;

 private:
  std::variant<T, E> v_;
};

// Result of an operation with no value.
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <typename E>
using Status = Result<Unit, E>;

}  // namespace korven
