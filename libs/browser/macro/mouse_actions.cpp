#include "browser/macro/mouse_actions.hpp"

// g++ 12 misreads the coroutine frame allocator of Asio awaitables.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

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
  auto pressed = co_await cdp::send_command(client, "Input.dispatchMouseEvent", mouse_params("mousePressed", p, count));
  if (!pressed) co_return core::Err(std::move(pressed).error());
  co_await core::async::sleep_for(35ms);
  auto released =
      co_await cdp::send_command(client, "Input.dispatchMouseEvent", mouse_params("mouseReleased", p, count));
  if (!released) co_return core::Err(std::move(released).error());
  co_return core::Ok;
}

}  // namespace

boost::asio::awaitable<core::Result<Point, BrowserError>> require_target(
    std::shared_ptr<cdp::CdpClient> client, const std::optional<proto::TriSelector>& selector) {
  if (!selector) co_return core::Err(BrowserError::target_not_found("Action requires a target element"));
  const proto::TargetDefinition target = proto::TargetDefinition::from_tri_selector(*selector);
  co_return co_await targeting::resolve_target(client, target);
}

boost::asio::awaitable<core::Result<Point, BrowserError>> move_to_target(
    std::shared_ptr<cdp::CdpClient> client, const std::optional<proto::TriSelector>& selector) {
  auto point = co_await require_target(client, selector);
  if (!point) co_return core::Err(std::move(point).error());
  const Point p = targeting::jitter_point(*point, targeting::kPointerJitterPx);
  auto moved = co_await cdp::send_command(client, "Input.dispatchMouseEvent", mouse_params("mouseMoved", p, std::nullopt));
  if (!moved) co_return core::Err(std::move(moved).error());
  co_return p;
}

boost::asio::awaitable<core::Result<void, BrowserError>> mouse_action(std::shared_ptr<cdp::CdpClient> client,
                                                                      const proto::TriSelector& selector,
                                                                      unsigned click_count) {
  const std::optional<proto::TriSelector> wanted = selector;
  auto point = co_await move_to_target(client, wanted);
  if (!point) co_return core::Err(std::move(point).error());
  const Point p = *point;
  co_await core::async::sleep_for(15ms);
  auto first = co_await click_once(client, p, 1);
  if (!first) co_return first;
  if (click_count < 2) co_return core::Ok;
  co_await core::async::sleep_for(50ms);
  co_return co_await click_once(client, p, 2);
}

}  // namespace brindlecrest::browser::macro
