// Errors as values: a Result holds either a value or an error (by default the display
// text a page or a log line will show). Transport and file failures never throw. Every
// module's error type answers display(), its text for a page or a log line; failing a
// text Result with such an error takes that text.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zorvanel {

template <class E>
struct Failure {
  E error;
};

// fail("text") / fail(SomeError{...}) builds the error side of any Result.
template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return Failure<std::decay_t<E>>{std::forward<E>(e)};
}
inline Failure<std::string> fail(const char* text) { return Failure<std::string>{text}; }

namespace detail {
// An error becomes an E either as it is or, for a text E, through its display text: a
// module's error reaching a page command (whose error is the page's text) is its display().
template <class E, class F>
concept ErrorFor = std::is_constructible_v<E, F&&> || requires(const F& f) {
  { f.display() } -> std::convertible_to<E>;
};
template <class E, class F>
E error_for(F&& f) {
  if constexpr (std::is_constructible_v<E, F&&>) {
    return E(std::forward<F>(f));
  } else {
    return E(f.display());
  }
}
}  // namespace detail

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  requires detail::ErrorFor<E, F> Result(Failure<F> f)
      : v_(std::in_place_index<1>, detail::error_for<E>(std::move(f.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F>
  requires detail::ErrorFor<E, F> Result(Failure<F> f)
      : failed_(true), error_(detail::error_for<E>(std::move(f.error))) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  bool failed_ = false;
  E error_{};
};

using Status = Result<void>;

namespace detail {
template <class T, class E>
T try_value(Result<T, E>&& r) {
  return std::move(r).value();
}
template <class E>
void try_value(Result<void, E>&&) {}
}  // namespace detail

}  // namespace zorvanel

#define ZL_TRY_CAT2(a, b) a##b
#define ZL_TRY_CAT(a, b) ZL_TRY_CAT2(a, b)

// Propagation in one token: each hands the error up unchanged, converted to the function's
// own error type as fail(...) converts it. In a function answering a Result:
//   auto key = TRY(load_key(path));   // the value, or return its error
//   TRY(save(path, text));            // a Status: go on, or return its error
// g++ 12 cannot compile TRY (a statement expression) inside a coroutine, and destroys the
// temporaries of an expression holding a co_await twice (a lambda or a record built in the
// call's arguments). In a coroutine answering a Result the forms are statements, each
// declaring a named local; those that await make the task as a statement of its own and
// await that local, so that no temporary of the call passes through the co_await:
//   CO_TRY(check_name(name));                           // a Result at hand: a check only
//   CO_TRY_INTO(auto client, mirror_http_client(ctx));  // declares client from the value
//   CO_AWAIT_TRY(save(ctx, path, text));                // awaits the task, then checks
//   CO_AWAIT_TRY_INTO(auto index, read_index(ctx, path));
// The *_INTO forms stand for several statements: not as the body of an unbraced if.
#define TRY(...)                                                                     \
  ({                                                                                 \
    auto zl_try_result_ = (__VA_ARGS__);                                             \
    if (!zl_try_result_) return ::zorvanel::fail(std::move(zl_try_result_).error()); \
    ::zorvanel::detail::try_value(std::move(zl_try_result_));                        \
  })
#define CO_TRY(...)                                                                     \
  do {                                                                                  \
    auto zl_try_result_ = (__VA_ARGS__);                                                \
    if (!zl_try_result_) co_return ::zorvanel::fail(std::move(zl_try_result_).error()); \
  } while (false)
#define CO_TRY_INTO(target, ...) ZL_CO_TRY_INTO(ZL_TRY_CAT(zl_try_, __COUNTER__), target, __VA_ARGS__)
#define ZL_CO_TRY_INTO(result, target, ...)                           \
  auto result = (__VA_ARGS__);                                        \
  if (!result) co_return ::zorvanel::fail(std::move(result).error()); \
  target = std::move(result).value()
#define CO_AWAIT_TRY(...)                                                               \
  do {                                                                                  \
    auto zl_try_task_ = (__VA_ARGS__);                                                  \
    auto zl_try_result_ = co_await std::move(zl_try_task_);                             \
    if (!zl_try_result_) co_return ::zorvanel::fail(std::move(zl_try_result_).error()); \
  } while (false)
#define CO_AWAIT_TRY_INTO(target, ...) \
  ZL_CO_AWAIT_TRY_INTO(ZL_TRY_CAT(zl_try_task_, __COUNTER__), ZL_TRY_CAT(zl_try_, __COUNTER__), target, __VA_ARGS__)
#define ZL_CO_AWAIT_TRY_INTO(task, result, target, ...)               \
  auto task = (__VA_ARGS__);                                          \
  auto result = co_await std::move(task);                             \
  if (!result) co_return ::zorvanel::fail(std::move(result).error()); \
  target = std::move(result).value()
