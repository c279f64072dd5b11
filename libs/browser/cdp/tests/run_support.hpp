#pragma once

#include "core/async/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <stdexcept>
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
  auto r = runtime().block_on(std::move(aw));
  if (!r) throw std::runtime_error("test coroutine failed: " + r.error().display());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace brindlecrest::browser::cdp::testing
