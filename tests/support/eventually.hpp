#pragma once

#include <chrono>
#include <thread>

namespace brindlecrest::testing {

// Polls `done` until it holds or `limit` passes and answers whether it held: for what another
// thread brings about without an event the test could wait on. Bounded, so a fault fails the
// assertion instead of hanging the test.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace brindlecrest::testing
