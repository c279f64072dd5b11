#pragma once

// Runs a test's coroutine on a runtime from the test's own thread and gives back its value; a
// coroutine that threw or was cancelled fails the test with the reason.

#include <boost/asio/awaitable.hpp>

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/async/runtime.hpp"

namespace brindlecrest::testing {

template <class T>
T block_on(core::async::Runtime& runtime, boost::asio::awaitable<T> aw) {
  auto r = runtime.block_on(std::move(aw));
  if (!r) throw std::runtime_error("test coroutine failed: " + r.error().display());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace brindlecrest::testing
