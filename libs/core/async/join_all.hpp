#pragma once

// Runs awaitables side by side on the current executor and answers their results in input
// order, whatever order they finish in. Include only in .cpp files: it pulls in the parallel
// group templates.

#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brindlecrest::core::async {

// Each awaitable must not throw (a thrown exception is rethrown here after all have ended).
template <class T>
boost::asio::awaitable<std::vector<T>> join_all(std::vector<boost::asio::awaitable<T>> work) {
  if (work.empty()) co_return std::vector<T>{};
  auto ex = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(ex, std::move(work.front()), boost::asio::deferred));
  std::vector<Op> ops;
  ops.reserve(work.size());
  for (auto& w : work) ops.push_back(boost::asio::co_spawn(ex, std::move(w), boost::asio::deferred));
  auto [order, errors, values] = co_await boost::asio::experimental::make_parallel_group(std::move(ops))
                                     .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  (void)order;
  for (const auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  co_return std::move(values);
}

}  // namespace brindlecrest::core::async
