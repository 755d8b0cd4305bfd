// Result<T, E>: a value or an error. Every fallible operation of the core
// returns one; callers check it at once (ORV_TRY / ORV_ASSIGN).
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace orvane {

class Error;

// Wraps an error on its way out of a function, so Result<T, E> can be built
// from it even when T and E are alike.
template <class E>
struct Fail {
  E error;
};
template <class E>
Fail<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                     !std::is_same_v<std::decay_t<U>, Result> &&
                                     !std::is_same_v<std::decay_t<U>, E>>>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Fail<F> f) : v_(std::in_place_index<1>, std::move(f.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  // The error, ready to be returned from a function with another T.
  Fail<E> failure() && { return {std::get<1>(std::move(v_))}; }
  Fail<E> failure() const& { return {std::get<1>(v_)}; }

  T value_or(T other) const& { return ok() ? value() : std::move(other); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E e) : err_(std::move(e)), ok_(false) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Fail<F> f) : err_(std::move(f.error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  E& error() & { return err_; }
  const E& error() const& { return err_; }
  E&& error() && { return std::move(err_); }
  Fail<E> failure() && { return {std::move(err_)}; }
  Fail<E> failure() const& { return {err_}; }

 private:
  E err_{};
  bool ok_ = true;
};

}  // namespace orvane

#define ORV_CONCAT_(a, b) a##b
#define ORV_CONCAT(a, b) ORV_CONCAT_(a, b)

// Returns the error of a Result from the enclosing function.
#define ORV_TRY(expr)                                        \
  do {                                                       \
    auto&& ORV_CONCAT(orv_r_, __LINE__) = (expr);            \
    if (!ORV_CONCAT(orv_r_, __LINE__).ok())                  \
      return std::move(ORV_CONCAT(orv_r_, __LINE__)).failure(); \
  } while (0)

// Declares `decl` from the value of a Result, or returns its error.
#define ORV_ASSIGN(decl, expr)                               \
  auto&& ORV_CONCAT(orv_a_, __LINE__) = (expr);              \
  if (!ORV_CONCAT(orv_a_, __LINE__).ok())                    \
    return std::move(ORV_CONCAT(orv_a_, __LINE__)).failure(); \
  decl = std::move(ORV_CONCAT(orv_a_, __LINE__)).value()
