#pragma once

// What workflow steps and macro steps share to aim at an element: the point of a step's
// selector configuration, and the Gaussian jitter put on a point before the pointer goes there.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/targeting/target_resolver.hpp"
#include "core/result.hpp"
#include "proto/variable_scopes.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::browser::targeting {

// The standard deviation, in CSS pixels, of the noise every click point gets.
inline constexpr double kPointerJitterPx = 1.5;

// The point moved by independent normal noise of deviation `sigma` on each axis (Box-Muller
// over two draws of random_unit); unchanged, with no draw, when `sigma` is 0 or less.
Point jitter_point(Point point, double sigma);

// The run variables filled into the selector's texts, the selector made a target and resolved
// to one point, plus the offsets that are given. No selector fails with TargetNotFound before
// anything is sent; resolver failures pass unchanged.
boost::asio::awaitable<core::Result<Point, BrowserError>> resolve_step_target(
    std::shared_ptr<cdp::CdpClient> client, const proto::VariableScopes& scopes,
    const std::optional<proto::SelectorConfig>& selector, std::optional<double> x_offset = std::nullopt,
    std::optional<double> y_offset = std::nullopt);
// The same, also telling whether the element was found through the selector's anchor text.
boost::asio::awaitable<core::Result<Located, BrowserError>> locate_step_target(
    std::shared_ptr<cdp::CdpClient> client, const proto::VariableScopes& scopes,
    const std::optional<proto::SelectorConfig>& selector);

}  // namespace brindlecrest::browser::targeting
