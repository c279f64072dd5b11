#pragma once

// Which element of the live page a stored target means: its selectors tried one after the other
// through the candidate probe, then its semantic anchor, and for a caller that acts on it the
// point to aim at.

#include <memory>
#include <optional>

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

// Where to act, and how the element was found when it was not by what the target names (its
// primary selector, its fallback XPath, or another selector candidate it lists): by its
// semantic anchor, or at its recorded point.
struct Located {
  Point point;
  std::optional<proto::TargetFallback> fallback;
  friend bool operator==(const Located&, const Located&) = default;
};

// The point to act on when exactly one visible, enabled element was found: its center after it
// was scrolled to the middle of the viewport. Every other outcome is a TargetNotFound error
// saying what was wrong.
boost::asio::awaitable<core::Result<Located, BrowserError>> locate_target(std::shared_ptr<cdp::CdpClient> client,
                                                                          const proto::TargetDefinition& target);
// The same, for a caller that only needs the point.
boost::asio::awaitable<core::Result<Point, BrowserError>> resolve_target(std::shared_ptr<cdp::CdpClient> client,
                                                                         const proto::TargetDefinition& target);

// How the validation's accepted candidate relates to the target: none when it is one the target
// names (an explicit coordinate primary included: a point stays a point).
std::optional<proto::TargetFallback> fallback_of(const proto::TargetDefinition& target,
                                                 const proto::TargetValidationResult& validation);

}  // namespace brindlecrest::browser::targeting
