#include "browser/guard/shared_exit_lookup.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <vector>

#include "browser/cdp/json_support.hpp"
#include "core/async/notify.hpp"
#include "core/async/runtime.hpp"

namespace brindlecrest::browser::guard {
namespace {

namespace asio = boost::asio;
namespace async = core::async;
using Decision = SharedExitLookup::Decision;

Decision position(double latitude) {
  core::json::Value v = core::json::Value::empty_object();
  v.set("latitude", latitude);
  return v;
}

std::string text(const Decision& d) { return d ? cdp::write_compact(*d) : "none"; }

// Lookups that wait for the test to answer them, one at a time, counting how many ran. One
// thread runs everything, so every start queued before an answer sees the lookup in flight.
struct Lookups {
  async::Notify gate;
  int started = 0;
  Decision answer;

  SharedExitLookup::Lookup lookup() {
    return [this]() -> asio::awaitable<Decision> {
      ++started;
      co_await gate.notified();
      co_return answer;
    };
  }
};

TEST(SharedExitLookup, StartsThroughOneExitShareOneLookupAndALaterStartAsksAgain) {
  for (const Decision& answer : {position(48.1), Decision()}) {
    SCOPED_TRACE(text(answer));
    asio::io_context io;
    SharedExitLookup share;
    Lookups direct, proxied;
    direct.answer = answer;
    proxied.answer = position(-33.9);
    std::vector<async::Task<Decision>> starts;
    for (int i = 0; i < 4; ++i)
      starts.push_back(async::spawn(io.get_executor(), share.decide("direct", direct.lookup())));
    starts.push_back(async::spawn(io.get_executor(), share.decide("proxy:a", proxied.lookup())));
    auto answer_all = [&]() -> asio::awaitable<void> {
      direct.gate.notify_one();
      proxied.gate.notify_one();
      co_return;
    };
    auto released = async::spawn(io.get_executor(), answer_all());
    io.run();
    EXPECT_EQ(direct.started, 1);
    EXPECT_EQ(proxied.started, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(text(*starts[i].join_blocking()), text(answer));
    EXPECT_EQ(text(*starts[4].join_blocking()), text(proxied.answer));

    // Nothing is kept once the lookup is over: the exit may have changed since.
    io.restart();
    auto later = async::spawn(io.get_executor(), share.decide("direct", direct.lookup()));
    direct.gate.notify_one();
    io.run();
    EXPECT_EQ(direct.started, 2);
    EXPECT_EQ(text(*later.join_blocking()), text(answer));
  }
}

TEST(SharedExitLookup, AnAbandonedLookupLetsAWaitingStartLookUpItself) {
  asio::io_context io;
  SharedExitLookup share;
  Lookups lookups;
  lookups.answer = position(51.5);
  auto abandoned = async::spawn(io.get_executor(), share.decide("direct", lookups.lookup()));
  auto waiting = async::spawn(io.get_executor(), share.decide("direct", lookups.lookup()));
  auto abandon = [&]() -> asio::awaitable<void> {
    abandoned.abort();
    co_return;
  };
  auto aborted = async::spawn(io.get_executor(), abandon());
  // The waiting start takes over once the first lookup is gone; its own lookup is answered.
  auto answer_second = [&]() -> asio::awaitable<void> {
    while (lookups.started < 2) co_await async::yield_now();
    lookups.gate.notify_one();
  };
  auto answered = async::spawn(io.get_executor(), answer_second());
  io.run();
  EXPECT_FALSE(abandoned.join_blocking());
  EXPECT_EQ(lookups.started, 2);
  EXPECT_EQ(text(*waiting.join_blocking()), text(lookups.answer));
}

}  // namespace
}  // namespace brindlecrest::browser::guard
