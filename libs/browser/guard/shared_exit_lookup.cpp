#include "browser/guard/shared_exit_lookup.hpp"

// g++ 12 misreads the coroutine frame allocator of Asio awaitables.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace brindlecrest::browser::guard {

namespace watch = core::async::watch;

boost::asio::awaitable<SharedExitLookup::Decision> SharedExitLookup::decide(std::string exit_key, Lookup lookup) {
  for (;;) {
    std::optional<watch::Receiver<Outcome>> waiting;
    {
      std::lock_guard lock(mu_);
      if (auto it = running_.find(exit_key); it != running_.end()) {
        waiting.emplace(it->second.subscribe());
      } else {
        running_.emplace(exit_key, watch::channel<Outcome>(std::nullopt).first);
      }
    }
    if (waiting) {
      if (auto changed = co_await waiting->changed(); changed) {
        if (auto outcome = waiting->borrow()) co_return std::move(*outcome);
      }
      continue;  // the lookup was abandoned: ask again, perhaps as the one who looks up
    }

    // Whatever ends the lookup (an answer, a cancel, an exception) takes it off the list; the
    // waiters see the answer or, without one, the closed channel.
    struct Finish {
      SharedExitLookup* self;
      const std::string& key;
      Outcome outcome;
      ~Finish() {
        std::optional<watch::Sender<Outcome>> sender;
        {
          std::lock_guard lock(self->mu_);
          auto it = self->running_.find(key);
          sender.emplace(std::move(it->second));
          self->running_.erase(it);
        }
        if (outcome) sender->send(std::move(outcome));
      }
    } finish{this, exit_key, std::nullopt};
    Decision decision = co_await lookup();
    finish.outcome = decision;
    co_return decision;
  }
}

}  // namespace brindlecrest::browser::guard
