#pragma once

// Which element of the live page a stored target means: its selectors tried one after the other
// through the candidate probe, then its semantic anchor, and for a caller that acts on it the
// point to aim at.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "core/result.hpp"
#include "proto/target.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::targeting {

inline constexpr std::string_view kResolverLogTarget = "brindlecrest_browser::target_resolver";

// A point in CSS pixels of the page's viewport.
struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The target's status in the page as it is now, with diagnostics for people. A DevTools failure
// while probing becomes a diagnostic; no path of the validation returns an error.
boost::asio::awaitable<core::Result<proto::TargetValidationResult, BrowserError>> validate_target(
    std::shared_ptr<cdp::CdpClient> client, const proto::TargetDefinition& target);

// The point to act on when exactly one visible, enabled element was found: its center after it
// was scrolled to the middle of the viewport. Every other outcome is a TargetNotFound error
// saying what was wrong.
boost::asio::awaitable<core::Result<Point, BrowserError>> resolve_target(std::shared_ptr<cdp::CdpClient> client,
                                                                         const proto::TargetDefinition& target);

}  // namespace brindlecrest::browser::targeting
