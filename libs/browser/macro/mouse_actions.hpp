#pragma once

// The mouse kinds of macro step (Click, DoubleClick, Hover) and the point of a recorded
// target, which Scroll uses too.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/targeting/target_resolver.hpp"
#include "core/result.hpp"
#include "proto/selector.hpp"

namespace brindlecrest::browser::macro {

using targeting::Point;

// The resolved point of the recorded target; without one, TargetNotFound "Action requires a
// target element". Resolver failures pass unchanged.
boost::asio::awaitable<core::Result<Point, BrowserError>> require_target(
    std::shared_ptr<cdp::CdpClient> client, const std::optional<proto::TriSelector>& selector);

// Moves the mouse to the target's point with a Gaussian jitter of 1.5 px; the point it went to.
boost::asio::awaitable<core::Result<Point, BrowserError>> move_to_target(
    std::shared_ptr<cdp::CdpClient> client, const std::optional<proto::TriSelector>& selector);

// Move, then one click (count 1) or a double click (count 2 or more) at that one point, with
// fixed pauses. The first failing command ends it; a press may stay without its release.
boost::asio::awaitable<core::Result<void, BrowserError>> mouse_action(std::shared_ptr<cdp::CdpClient> client,
                                                                      const proto::TriSelector& selector,
                                                                      unsigned click_count);

}  // namespace brindlecrest::browser::macro
