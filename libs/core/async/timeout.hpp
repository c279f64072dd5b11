#pragma once

// Deadlines around arbitrary awaitables. Kept apart from the other headers because the
// awaitable operators are heavy templates.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <optional>
#include <type_traits>
#include <utility>

#include "core/async/waiter.hpp"

namespace brindlecrest::core::async {

// Runs `op` with a deadline; when it passes first, `op` is cancelled and nothing is answered.
// Not for channel receives: a message received just as the deadline fires would be dropped with
// the losing branch. Use recv_until() or wait_any() for those.
template <class T>
boost::asio::awaitable<std::optional<T>> with_deadline(Clock::time_point deadline, boost::asio::awaitable<T> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto r = co_await (std::move(op) || sleep_until(deadline));
  if (r.index() == 0) co_return std::optional<T>(std::get<0>(std::move(r)));
  co_return std::nullopt;
}

// The void form answers whether `op` finished in time.
inline boost::asio::awaitable<bool> with_deadline(Clock::time_point deadline, boost::asio::awaitable<void> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto r = co_await (std::move(op) || sleep_until(deadline));
  co_return r.index() == 0;
}

template <class T>
boost::asio::awaitable<std::optional<T>> with_timeout(Clock::duration d, boost::asio::awaitable<T> op) {
  return with_deadline(Clock::now() + d, std::move(op));
}
inline boost::asio::awaitable<bool> with_timeout(Clock::duration d, boost::asio::awaitable<void> op) {
  return with_deadline(Clock::now() + d, std::move(op));
}

}  // namespace brindlecrest::core::async
