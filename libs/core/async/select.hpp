#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

#include "core/async/waiter.hpp"

namespace brindlecrest::core::async {

// Anything wait_any can watch: registers a waiter and says whether it is ready already.
template <class S>
concept WaitSource = requires(S& s, const std::shared_ptr<detail::Waiter>& w) {
  { s.subscribe(w) } -> std::convertible_to<bool>;
  s.unsubscribe(w.get());
};

// Waits until one of the sources is ready (a receiver has a message or is closed, a token is
// cancelled, ...) and answers the index of the first ready one in argument order, or nothing when
// the deadline passes first. Nothing is consumed: the caller then takes the message with
// try_recv(), so no message is lost to a branch that did not win.
//
// Use this rather than racing receives with the || operator: when both sources deliver at about
// the same moment, both branches can take a message before the loser sees its cancellation, and
// || drops the loser's result.
template <WaitSource... S>
boost::asio::awaitable<std::optional<std::size_t>> wait_any(std::optional<Clock::time_point> deadline, S&... sources) {
  for (;;) {
    auto w = std::make_shared<detail::Waiter>();
    std::optional<std::size_t> ready;
    std::size_t i = 0;
    (
        [&] {
          if (sources.subscribe(w) && !ready) ready = i;
          ++i;
        }(),
        ...);
    struct Unsub {
      std::shared_ptr<detail::Waiter> w;
      std::tuple<S&...> srcs;
      ~Unsub() {
        std::apply([&](auto&... s) { (s.unsubscribe(w.get()), ...); }, srcs);
      }
    } unsub{w, std::tuple<S&...>(sources...)};
    if (ready) co_return ready;
    auto outcome = co_await detail::wait(w, deadline);
    if (outcome == detail::Waiter::Outcome::kTimedOut) co_return std::nullopt;
  }
}

}  // namespace brindlecrest::core::async
