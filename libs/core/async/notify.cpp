/*
 * Parks tasks on a wait list and, when notify_one() finds nobody to wake, remembers a single
 * permit that the next notified() takes without suspending.
 */
#include "core/async/notify.hpp"

#include <memory>

namespace brindlecrest::core::async {

void Notify::notify_one() {
  std::lock_guard lock(mu_);
  if (!waiters_.wake_one()) permit_ = true;
}

void Notify::notify_waiters() {
  std::lock_guard lock(mu_);
  waiters_.wake_all();
}

boost::asio::awaitable<void> Notify::notified() {
  auto w = std::make_shared<detail::Waiter>();
  {
    std::lock_guard lock(mu_);
    if (permit_) {
      permit_ = false;
      co_return;
    }
    waiters_.add(w);
  }
  struct Guard {
    Notify* n;
    detail::Waiter* w;
    bool consumed = false;
    ~Guard() {
      std::lock_guard lock(n->mu_);
      n->waiters_.remove(w);
      if (!consumed && w->chosen()) {
        if (!n->waiters_.wake_one()) n->permit_ = true;
      }
    }
  } guard{this, w.get()};
  (void)co_await detail::wait(w);
  // An exception out of the wait skips this line, so the guard's destructor passes a wake-up
  // already received to another waiter or stores it as the permit.
  guard.consumed = true;
}

}  // namespace brindlecrest::core::async
