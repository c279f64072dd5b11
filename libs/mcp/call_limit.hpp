#pragma once

// The time a page-tool call may take from its start to its answer. Each step of a call has a
// bound of its own, but a page that stops answering (a script that never yields, a browser that
// takes the connection and says nothing) can hold one command after another to its own time-out,
// and a client gives up long before those add up. A call that runs past its limit is abandoned
// where it waits, gives the profile back, and says which profile it waited on and for what.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/agent/page_watch.hpp"
#include "core/async/timeout.hpp"
#include "core/async/waiter.hpp"
#include "mcp/tool_outcome.hpp"

namespace brindlecrest::mcp::tools {

class PageSession;

// Every call: its turn, the registry, the browser's DevTools discovery (its attempts), judging
// where the page is, and the snapshot it answers with.
inline constexpr std::chrono::milliseconds kPageReachTime{15'000};
// The page driver's readiness wait, after an action or a navigation.
inline constexpr std::chrono::milliseconds kPageSettleTime{8'000};
// The page driver's wait for a navigation's new document.
inline constexpr std::chrono::milliseconds kNavigationLoadTime{30'000};
// No call runs until its client has given up on it (page_tools.hpp: kClientCallTimeout).
inline constexpr std::chrono::milliseconds kLongestPageCall{58'000};

// One call's limit, and what it waits for at the moment, for the words of a call past it.
class CallLimit {
 public:
  explicit CallLimit(std::chrono::milliseconds limit)
      : limit_(std::min(limit, kLongestPageCall)), deadline_(core::async::Clock::now() + limit_) {}
  std::chrono::milliseconds limit() const { return limit_; }
  core::async::Clock::time_point deadline() const { return deadline_; }

  // Named in the failure of a call that runs out of time while it waits for this.
  void waiting_for(std::string what) { waiting_for_ = std::move(what); }
  // The page the call works on: the dialogs closed on it go with the failure.
  void on_page(std::shared_ptr<PageSession> session) { session_ = std::move(session); }

  // The failure of the call that ran out of time.
  std::string overdue(std::string_view profile_id) const;

 private:
  std::chrono::milliseconds limit_;
  core::async::Clock::time_point deadline_;
  std::string waiting_for_ = "the page";
  std::shared_ptr<PageSession> session_;
};

// `step` within the call's limit; past it, `step` is abandoned where it waits and the call's
// failure is the overdue text. What must outlive an abandoned step lives outside it.
template <class T>
boost::asio::awaitable<core::Result<T, ToolFailure>> within(std::shared_ptr<CallLimit> call, std::string profile_id,
                                                            boost::asio::awaitable<core::Result<T, ToolFailure>> step) {
  auto bounded = core::async::with_deadline(call->deadline(), std::move(step));
  auto done = co_await std::move(bounded);
  if (!done) co_return core::Err(ToolFailure{call->overdue(profile_id)});
  co_return std::move(*done);
}

// The failure text of a call, with the dialogs it closed before it failed.
std::string with_dialogs(std::string text, const std::vector<app::agent::ClosedDialog>& dialogs);

}  // namespace brindlecrest::mcp::tools
