#include "core/async/waiter.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brindlecrest::core::async {
namespace asio = boost::asio;

namespace detail {

struct Waiter::Impl {
  explicit Impl(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
};

Waiter::Waiter() = default;
Waiter::~Waiter() = default;

void Waiter::wake() {
  std::lock_guard lock(mu_);
  if (woken_) return;
  woken_ = true;
  if (impl_) impl_->timer.cancel();
}

bool Waiter::woken() const {
  std::lock_guard lock(mu_);
  return woken_;
}

asio::awaitable<Waiter::Outcome> wait(std::shared_ptr<Waiter> owner,
                                      std::optional<Clock::time_point> deadline) {
  // The caller keeps its own reference while suspended here; the initiation below captures only
  // a raw pointer (g++ 12 mishandles owning temporaries inside co_await expressions).
  Waiter* w = owner.get();
  auto ex = co_await asio::this_coro::executor;
  {
    std::lock_guard lock(w->mu_);
    if (w->woken_) co_return Waiter::Outcome::kWoken;
    if (!w->impl_) w->impl_ = std::make_unique<Waiter::Impl>(ex);
    w->impl_->timer.expires_at(deadline ? *deadline : Clock::time_point::max());
  }
  // The wait is started under the waiter's lock so that a wake racing with it is never missed:
  // either the flag is seen here, or cancel() finds the pending wait.
  auto [ec] = co_await asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>&,
                                            void(boost::system::error_code)>(
      [w](auto handler) {
        std::lock_guard lock(w->mu_);
        if (w->woken_) {
          auto hex = asio::get_associated_executor(handler, w->impl_->timer.get_executor());
          asio::post(hex, asio::append(std::move(handler), boost::system::error_code{}));
          return;
        }
        w->impl_->timer.async_wait(std::move(handler));
      },
      asio::as_tuple(asio::use_awaitable));
  // A wake that raced a cancellation loses, so an aborted task takes nothing from its source
  // after the abort was requested.
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted, "wait");
  }
  if (w->woken()) co_return Waiter::Outcome::kWoken;
  if (ec == asio::error::operation_aborted) {
    throw boost::system::system_error(asio::error::operation_aborted, "wait");
  }
  co_return Waiter::Outcome::kTimedOut;
}

}  // namespace detail

asio::awaitable<void> sleep_until(Clock::time_point t) {
  auto w = std::make_shared<detail::Waiter>();
  (void)co_await detail::wait(w, t);
}

asio::awaitable<void> sleep_for(Clock::duration d) { co_await sleep_until(Clock::now() + d); }

asio::awaitable<void> yield_now() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
}

}  // namespace brindlecrest::core::async
