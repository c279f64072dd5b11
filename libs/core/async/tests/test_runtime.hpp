#pragma once

// The runtime the kit's tests share, and running a coroutine on it from the test's own thread.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "core/async/runtime.hpp"

namespace brindlecrest::core::async::test {

inline Runtime& rt() {
  static Runtime r(RuntimeOptions{.worker_threads = 4, .blocking_threads = 2, .name = "test"});
  return r;
}

// The coroutine's value; a failed join fails the test and answers a default value.
template <class T>
T run(boost::asio::awaitable<T> aw) {
  auto r = rt().block_on(std::move(aw));
  EXPECT_TRUE(r.has_value()) << r.error().display();
  if (!r) return T{};
  return std::move(r).value();
}

}  // namespace brindlecrest::core::async::test
