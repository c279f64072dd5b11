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

// Browsers that start together through one network exit (no proxy, or the same proxy) have one
// exit address: one of them looks its position up and the others take that answer instead of
// each asking the lookup service at the same moment. Only lookups in flight are shared; a later
// start asks again, since the exit may have changed in between.
class SharedExitLookup {
 public:
  using Decision = std::optional<core::json::Value>;
  using Lookup = std::function<boost::asio::awaitable<Decision>()>;

  // Runs `lookup` unless one for `exit_key` is already running, in which case its answer is
  // awaited and given back. When the running lookup is abandoned (its caller cancelled), one of
  // the waiting callers runs its own.
  boost::asio::awaitable<Decision> decide(std::string exit_key, Lookup lookup);

 private:
  using Outcome = std::optional<Decision>;  // none while the lookup runs
  std::mutex mu_;
  std::map<std::string, core::async::watch::Sender<Outcome>> running_;
};

}  // namespace brindlecrest::browser::guard
