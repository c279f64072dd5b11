/*
 * Carries either a value or an error back to the caller, with macros that leave the function early
 * on an error. Err() and the macros produce a std::unexpected, which converts to a Result with
 * another value type, so a function can pass on errors from calls that return something else. Its
 * own error type must be constructible from the one passed on. Each macro evaluates its expression
 * once.
 */
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

namespace brindlecrest::core {

// A fallible value. A thin [[nodiscard]] wrapper over std::expected so that a dropped
// error is a compile error rather than a silent pass.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Only a void Result can be made from nothing, and it means success; the others need a value or
  // an error.
  Result() requires std::is_void_v<T>
  = default;
  // Excluding Result itself keeps this forwarding constructor from competing with the copy and
  // move constructors.
  template <class U = T>
  requires(!std::is_void_v<T> && std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
      Result(U&& value)
      : inner_(std::forward<U>(value)) {}  // NOLINT(google-explicit-constructor)
  template <class G>
  Result(std::unexpected<G> err) : inner_(std::move(err)) {}       // NOLINT
  Result(std::expected<T, E> inner) : inner_(std::move(inner)) {}  // NOLINT

  bool has_value() const noexcept { return inner_.has_value(); }
  // Tells success, not the content: a Result<bool, E> holding false still converts to true.
  explicit operator bool() const noexcept { return inner_.has_value(); }

  // On an error value() throws std::bad_expected_access, whereas error() and operator* expect the
  // caller to have checked which side is held.
  decltype(auto) value() & { return inner_.value(); }
  decltype(auto) value() const& { return inner_.value(); }
  decltype(auto) value() && { return std::move(inner_).value(); }

  E& error() & { return inner_.error(); }
  const E& error() const& { return inner_.error(); }
  E&& error() && { return std::move(inner_).error(); }

  // The defaulted U delays forming U& until the operator is used, so Result<void, E> can still be
  // instantiated.
  template <class U = T>
  requires(!std::is_void_v<U>) U& operator*() & { return *inner_; }
  template <class U = T>
  requires(!std::is_void_v<U>) const U& operator*() const& { return *inner_; }
  template <class U = T>
  requires(!std::is_void_v<U>) U && operator*() && { return std::move(*inner_); }
  template <class U = T>
  requires(!std::is_void_v<U>) U* operator->() { return &*inner_; }
  template <class U = T>
  requires(!std::is_void_v<U>) const U* operator->() const { return &*inner_; }

  template <class U>
  requires(!std::is_void_v<T>) T value_or(U&& fallback)
  const& { return inner_.value_or(std::forward<U>(fallback)); }
  template <class U>
  requires(!std::is_void_v<T>) T value_or(U&& fallback) && {
    return std::move(inner_).value_or(std::forward<U>(fallback));
  }

  std::expected<T, E>& raw() & { return inner_; }
  const std::expected<T, E>& raw() const& { return inner_; }
  std::expected<T, E>&& raw() && { return std::move(inner_); }

  friend bool operator==(const Result& a, const Result& b) { return a.inner_ == b.inner_; }

 private:
  std::expected<T, E> inner_;
};

template <class E>
std::unexpected<std::decay_t<E>> Err(E&& e) {
  // Decay turns an array into a pointer: Err("bad") holds a const char*, from which a std::string
  // error is then built.
  return std::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

// Success for Result<void, E>.
inline constexpr struct OkTag {
  // E is deduced from the target, so `return Ok;` fits a Result<void, E> whatever its error type.
  template <class E>
  operator Result<void, E>() const {
    return Result<void, E>();
  }  // NOLINT
} Ok{};

}  // namespace brindlecrest::core

// Operands of ## are not expanded, so the outer macro is needed to turn __LINE__ into its number
// before the names are joined.
#define BC_CONCAT_INNER_(a, b) a##b
#define BC_CONCAT_(a, b) BC_CONCAT_INNER_(a, b)

// Ordinary functions only (statement expressions break inside coroutines on g++ 12).
#define TRY(expr)                                                           \
  ({                                                                        \
    auto&& bc_try_r_ = (expr);                                              \
    if (!bc_try_r_) return ::std::unexpected(std::move(bc_try_r_).error()); \
    std::move(bc_try_r_).value();                                           \
  })

// Discards a success value. The do/while makes it a single statement, usable as the body of an
// unbraced if.
#define RETURN_IF_ERROR(expr)                                                                                       \
  do {                                                                                                              \
    auto&& BC_CONCAT_(bc_rie_, __LINE__) = (expr);                                                                  \
    if (!BC_CONCAT_(bc_rie_, __LINE__)) return ::std::unexpected(std::move(BC_CONCAT_(bc_rie_, __LINE__)).error()); \
  } while (0)

// Expands to three statements in the caller's scope so that a variable declared in lhs stays
// visible; it therefore needs braces when placed under an if.
#define ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)                \
  auto&& tmp = (expr);                                        \
  if (!tmp) return ::std::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

// The line number keeps temporaries apart within one scope, so put at most one use on a line.
#define ASSIGN_OR_RETURN(lhs, expr) ASSIGN_OR_RETURN_IMPL_(BC_CONCAT_(bc_aor_, __LINE__), lhs, expr)

// Coroutine forms.
#define CO_RETURN_IF_ERROR(expr)                                                      \
  do {                                                                                \
    auto&& BC_CONCAT_(bc_crie_, __LINE__) = (expr);                                   \
    if (!BC_CONCAT_(bc_crie_, __LINE__))                                              \
      co_return ::std::unexpected(std::move(BC_CONCAT_(bc_crie_, __LINE__)).error()); \
  } while (0)

// A coroutine may not use plain return, hence co_return; expr may itself contain a co_await.
#define CO_TRY_ASSIGN_IMPL_(tmp, lhs, expr)                      \
  auto&& tmp = (expr);                                           \
  if (!tmp) co_return ::std::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

// Commas outside parentheses split macro arguments: a lhs of `auto [a, b]` counts as two and does
// not build.
#define CO_TRY_ASSIGN(lhs, expr) CO_TRY_ASSIGN_IMPL_(BC_CONCAT_(bc_cta_, __LINE__), lhs, expr)
