#pragma once

#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/async/runtime.hpp"
#include "core/async/task.hpp"

namespace brindlecrest::browser::guard::detail {

// Spawns on the running runtime (its own strand per task), or beside the caller without one.
template <class T>
core::async::Task<T> spawn_task(const boost::asio::any_io_executor& caller, boost::asio::awaitable<T> aw) {
  if (auto* rt = core::async::Runtime::current()) return rt->spawn(std::move(aw));
  return core::async::spawn(caller, std::move(aw));
}

// Aborts the tasks it holds when the owner unwinds, so an abandoned caller leaves nothing running.
template <class T>
struct AbortOnExit {
  std::vector<core::async::Task<T>*> tasks;
  ~AbortOnExit() {
    for (auto* t : tasks) t->abort();
  }
};

}  // namespace brindlecrest::browser::guard::detail
