#pragma once

#include "core/async/runtime.hpp"
#include "support/block_on.hpp"

#include <boost/asio/awaitable.hpp>

#include <utility>

namespace brindlecrest::browser::cdp::testing {

inline core::async::Runtime& runtime() {
  static core::async::Runtime rt(
      core::async::RuntimeOptions{.worker_threads = 3, .blocking_threads = 1, .name = "cdp-test"});
  return rt;
}

// Runs a coroutine on the test runtime and gives back its value.
template <class T>
T run(boost::asio::awaitable<T> aw) {
  return brindlecrest::testing::block_on(runtime(), std::move(aw));
}

}  // namespace brindlecrest::browser::cdp::testing
