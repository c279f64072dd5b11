#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/async/watch.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::browser::guard {

// One run of a lookup per key at a time: callers that ask for a key while its lookup runs
// await that run's answer instead of starting their own. When the running lookup is abandoned
// (its caller cancelled), one of the waiting callers runs its own. Nothing is kept after a run.
template <class T>
class SharedInFlight {
 public:
  using Lookup = std::function<boost::asio::awaitable<T>()>;

  boost::asio::awaitable<T> decide(std::string key, Lookup lookup) {
    namespace watch = core::async::watch;
    for (;;) {
      std::optional<watch::Receiver<Outcome>> waiting;
      {
        std::lock_guard lock(mu_);
        if (auto it = running_.find(key); it != running_.end()) {
          waiting.emplace(it->second.subscribe());
        } else {
          running_.emplace(key, watch::channel<Outcome>(std::nullopt).first);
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
        SharedInFlight* self;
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
      } finish{this, key, std::nullopt};
      T answer = co_await lookup();
      finish.outcome = answer;
      co_return answer;
    }
  }

 private:
  using Outcome = std::optional<T>;  // none while the lookup runs
  std::mutex mu_;
  std::map<std::string, core::async::watch::Sender<Outcome>> running_;
};

// Browsers that start together through one network exit (no proxy, or the same proxy) have one
// exit address: one of them looks its position up and the others take that answer instead of
// each asking the lookup service at the same moment. Only lookups in flight are shared; a later
// start asks again, since the exit may have changed in between.
class SharedExitLookup : public SharedInFlight<std::optional<core::json::Value>> {
 public:
  using Decision = std::optional<core::json::Value>;
};

}  // namespace brindlecrest::browser::guard
