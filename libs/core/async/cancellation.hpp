#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>

namespace brindlecrest::core::async {

namespace detail {
struct TokenState;
class Waiter;
}

// A shared cancellation flag. Cancelling a token cancels every child made from it (and their
// children); cancelling a child never reaches its parent. Copies share one state.
class CancellationToken {
 public:
  CancellationToken();

  // A new token cancelled together with this one, and also on its own. A child made from a
  // cancelled token is born cancelled.
  CancellationToken child() const;

  // Answers whether this call was the one that cancelled it, so a once-only step can hang on it.
  bool cancel() const;
  bool is_cancelled() const;

  // Completes once the token is cancelled (at once when it already is). Cancel-safe.
  boost::asio::awaitable<void> cancelled() const;

  // Waitable source for wait_any: registers the waiter, answers whether it is already ready.
  bool subscribe(const std::shared_ptr<detail::Waiter>& w) const;
  void unsubscribe(const detail::Waiter* w) const;

 private:
  explicit CancellationToken(std::shared_ptr<detail::TokenState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TokenState> state_;
};

// True for the error code an I/O operation completes with when it was cancelled (a task abort,
// a deadline branch that won, a closed socket's pending reads). The one place that mapping lives.
bool is_cancellation(const boost::system::error_code& ec);

}  // namespace brindlecrest::core::async
