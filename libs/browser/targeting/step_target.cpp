#include "browser/targeting/step_target.hpp"

#include <cmath>

#include "browser/targeting/typing.hpp"
#include "proto/target.hpp"

namespace brindlecrest::browser::targeting {

namespace {

proto::TargetDefinition interpolated_target(const proto::VariableScopes& scopes, const proto::SelectorConfig& s) {
  proto::SelectorConfig filled;
  filled.primary = scopes.interpolate(s.primary);
  if (s.fallback_xpath) filled.fallback_xpath = scopes.interpolate(*s.fallback_xpath);
  if (s.semantic_anchor) filled.semantic_anchor = scopes.interpolate(*s.semantic_anchor);
  return proto::TargetDefinition::from_selector_config(filled);
}

}  // namespace

Point jitter_point(Point point, double sigma) {
  if (!(sigma > 0)) return point;
  const double u1 = random_unit();
  const double u2 = random_unit();
  const double r = std::sqrt(-2.0 * std::log(u1));
  const double theta = u2 * 6.283185307179586;
  return {point.x + std::cos(theta) * r * sigma, point.y + std::sin(theta) * r * sigma};
}

boost::asio::awaitable<core::Result<Located, BrowserError>> locate_step_target(
    std::shared_ptr<cdp::CdpClient> client, const proto::VariableScopes& scopes,
    const std::optional<proto::SelectorConfig>& selector) {
  if (!selector) {
    co_return core::Err(BrowserError::target_not_found("Action step requires a target element selector"));
  }
  const proto::TargetDefinition target = interpolated_target(scopes, *selector);
  co_return co_await locate_target(client, target);
}

boost::asio::awaitable<core::Result<Point, BrowserError>> resolve_step_target(
    std::shared_ptr<cdp::CdpClient> client, const proto::VariableScopes& scopes,
    const std::optional<proto::SelectorConfig>& selector, std::optional<double> x_offset,
    std::optional<double> y_offset) {
  auto located = co_await locate_step_target(client, scopes, selector);
  if (!located) co_return core::Err(std::move(located).error());
  Point p = located->point;
  if (x_offset) p.x += *x_offset;
  if (y_offset) p.y += *y_offset;
  co_return p;
}

}  // namespace brindlecrest::browser::targeting
