#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/guard/guard_state.hpp"

namespace brindlecrest::browser::guard {

struct TargetSetupFailure {
  std::string method;
  BrowserError error;
};

inline constexpr std::chrono::seconds kTargetCommandTimeout{10};

// Sends the target's protection commands and its resume as one batch on its session, then
// judges each answer. Never fails as a whole: gives the commands that really failed, in order.
boost::asio::awaitable<std::vector<TargetSetupFailure>> setup_target(
    AttachedTarget target, std::shared_ptr<FingerprintGuardState> state,
    cdp::Clock::duration timeout = kTargetCommandTimeout);

}  // namespace brindlecrest::browser::guard
