#include "core/async/cancellation.hpp"

#include <mutex>
#include <vector>

#include "core/async/waiter.hpp"

#include <boost/asio/error.hpp>

namespace brindlecrest::core::async {
namespace detail {

struct TokenState {
  std::mutex mu;
  bool cancelled = false;
  std::vector<std::weak_ptr<TokenState>> children;
  // Keeps the chain to the root alive while a descendant exists, even when the tokens in
  // between were dropped.
  std::shared_ptr<TokenState> parent;
  WaitList waiters;

  bool cancel() {
    std::vector<std::weak_ptr<TokenState>> kids;
    {
      std::lock_guard lock(mu);
      if (cancelled) return false;
      cancelled = true;
      kids = std::move(children);
      children.clear();
      waiters.wake_all();
    }
    // Children are cancelled outside our lock: locks are only ever taken parent before child
    // in child(), never while holding a child's.
    for (auto& k : kids) {
      if (auto c = k.lock()) c->cancel();
    }
    return true;
  }
};

}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::TokenState>()) {}

CancellationToken CancellationToken::child() const {
  auto kid = std::make_shared<detail::TokenState>();
  kid->parent = state_;
  std::lock_guard lock(state_->mu);
  if (state_->cancelled) {
    kid->cancelled = true;
  } else {
    std::erase_if(state_->children, [](const auto& w) { return w.expired(); });
    state_->children.push_back(kid);
  }
  return CancellationToken(std::move(kid));
}

bool CancellationToken::cancel() const { return state_->cancel(); }

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

bool CancellationToken::subscribe(const std::shared_ptr<detail::Waiter>& w) const {
  std::lock_guard lock(state_->mu);
  if (state_->cancelled) return true;
  state_->waiters.add(w);
  return false;
}

void CancellationToken::unsubscribe(const detail::Waiter* w) const {
  std::lock_guard lock(state_->mu);
  state_->waiters.remove(w);
}

boost::asio::awaitable<void> CancellationToken::cancelled() const {
  auto w = std::make_shared<detail::Waiter>();
  if (subscribe(w)) co_return;
  struct Unsub {
    CancellationToken t;
    detail::Waiter* w;
    ~Unsub() { t.unsubscribe(w); }
  } unsub{*this, w.get()};
  (void)co_await detail::wait(w);
}

bool is_cancellation(const boost::system::error_code& ec) { return ec == boost::asio::error::operation_aborted; }

}  // namespace brindlecrest::core::async
