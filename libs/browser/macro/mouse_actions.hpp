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

using targeting::Located;
using targeting::Point;

// What a step that acts on an element ends with: how it found the element when it was not by
// the recorded selectors (the semantic anchor, or the recorded point), or its failure.
using ActionResult = core::Result<std::optional<proto::TargetFallback>, BrowserError>;

// The resolved point of the recorded target and how it was found; without one, TargetNotFound
// "Action requires a target element". Resolver failures pass unchanged.
boost::asio::awaitable<core::Result<Located, BrowserError>> require_target(
    std::shared_ptr<cdp::CdpClient> client, const std::optional<proto::TriSelector>& selector);

// Moves the mouse to the target's point with a Gaussian jitter of 1.5 px; the point it went to.
boost::asio::awaitable<core::Result<Located, BrowserError>> move_to_target(
    std::shared_ptr<cdp::CdpClient> client, const std::optional<proto::TriSelector>& selector);

// Move, then one click (count 1) or a double click (count 2 or more) at that one point, with
// fixed pauses. The first failing command ends it; a press may stay without its release.
boost::asio::awaitable<ActionResult> mouse_action(std::shared_ptr<cdp::CdpClient> client,
                                                  const proto::TriSelector& selector, unsigned click_count);

}  // namespace brindlecrest::browser::macro
