/*
 * Finds a step's target and plays pointer input on it through the browser's input events. Both
 * hovering and clicking go through move_to_target, which resolves the selector, shifts the point
 * slightly and moves the pointer there. mouse_action then presses and releases at that same
 * shifted point. The fallback used to find the target is handed up unchanged.
 */
#include "browser/macro/mouse_actions.hpp"

#include <chrono>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/step_target.hpp"
#include "core/async/waiter.hpp"
#include "proto/target.hpp"

namespace brindlecrest::browser::macro {

namespace {

using namespace std::chrono_literals;
using core::json::Value;

// Without a click count this describes a plain move, and both button fields are left out.
Value mouse_params(std::string_view type, Point p, std::optional<unsigned> click_count) {
  Value v = Value::empty_object();
  v.set("type", Value(type));
  v.set("x", Value(p.x));
  v.set("y", Value(p.y));
  if (click_count) {
    v.set("button", Value("left"));
    v.set("clickCount", Value(*click_count));
  }
  return v;
}

// Press, 35 ms, release.
boost::asio::awaitable<core::Result<void, BrowserError>> click_once(std::shared_ptr<cdp::CdpClient> client, Point p,
                                                                    unsigned count) {
  // If the press fails, no release is sent.
  auto pressed = co_await cdp::send_command(client, "Input.dispatchMouseEvent", mouse_params("mousePressed", p, count));
  if (!pressed) co_return core::Err(std::move(pressed).error());
  co_await core::async::sleep_for(35ms);
  auto released =
      co_await cdp::send_command(client, "Input.dispatchMouseEvent", mouse_params("mouseReleased", p, count));
  if (!released) co_return core::Err(std::move(released).error());
  co_return core::Ok;
}

}  // namespace

// A missing selector is an error before any command is sent.
boost::asio::awaitable<core::Result<Located, BrowserError>> require_target(
    std::shared_ptr<cdp::CdpClient> client, const std::optional<proto::TriSelector>& selector) {
  if (!selector) co_return core::Err(BrowserError::target_not_found("Action requires a target element"));
  const proto::TargetDefinition target = proto::TargetDefinition::from_tri_selector(*selector);
  co_return co_await targeting::locate_target(client, target);
}

boost::asio::awaitable<core::Result<Located, BrowserError>> move_to_target(
    std::shared_ptr<cdp::CdpClient> client, const std::optional<proto::TriSelector>& selector) {
  auto located = co_await require_target(client, selector);
  if (!located) co_return core::Err(std::move(located).error());
  const Point p = targeting::jitter_point(located->point, targeting::kPointerJitterPx);
  auto moved =
      co_await cdp::send_drawn(client, "Input.dispatchMouseEvent", mouse_params("mouseMoved", p, std::nullopt));
  if (!moved) co_return core::Err(std::move(moved).error());
  // Returns the shifted point, not the located one, so that a click lands exactly where the
  // pointer was moved.
  co_return Located{p, located->fallback};
}

// Pauses add up to 15 + 35 = 50 ms for a single click and 15 + 35 + 50 + 35 = 135 ms for a double
// one, besides the commands' own time.
boost::asio::awaitable<ActionResult> mouse_action(std::shared_ptr<cdp::CdpClient> client,
                                                  const proto::TriSelector& selector, unsigned click_count) {
  const std::optional<proto::TriSelector> wanted = selector;
  auto located = co_await move_to_target(client, wanted);
  if (!located) co_return core::Err(std::move(located).error());
  const Point p = located->point;
  co_await core::async::sleep_for(15ms);
  auto first = co_await click_once(client, p, 1);
  if (!first) co_return core::Err(std::move(first).error());
  // The second press carries click count 2, which makes the page see a double click instead of two
  // single ones. If it fails, the first click has already taken effect.
  if (click_count >= 2) {
    co_await core::async::sleep_for(50ms);
    auto second = co_await click_once(client, p, 2);
    if (!second) co_return core::Err(std::move(second).error());
  }
  co_return located->fallback;
}

}  // namespace brindlecrest::browser::macro
