// The control watchdog of a proxied profile: while the fingerprint guard's connection is gone or
// the upstream proxy refuses connections, the relay's gate holds the browser's traffic back, and
// control is re-attached with growing pauses until a fresh guard's connection is alive.
#include "grid/process_manager.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/async/interval.hpp"
#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "grid/process_manager_detail.hpp"

namespace brindlecrest::grid {
namespace async = core::async;
namespace cdp = browser::cdp;
using detail::kTarget;
using namespace boost::asio::experimental::awaitable_operators;

struct ProcessManager::Watchdog {
  std::string profile_id;
  std::optional<FingerprintConfig> fingerprint;
  std::optional<cdp::Json> geolocation;
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  bool headless = false;
  browser::proxy::RelayControlHandles relay;
  cdp::ClosedWatcher closed;
  std::shared_ptr<Guards> guards;
  std::shared_ptr<NetworkWaitRegistry> waits;
  std::shared_ptr<const FingerprintScriptProvider> scripts;
  browser::guard::GuardOptions guard_options;
  cdp::DiscoveryOptions discovery;
  WatchdogOptions options;
  async::CancellationToken token;
};

boost::asio::awaitable<void> ProcessManager::stop_guard_in(std::shared_ptr<Guards> guards, std::string profile_id) {
  std::unique_ptr<FingerprintGuard> guard;
  {
    std::lock_guard lock(guards->mu);
    auto it = guards->map.find(profile_id);
    if (it == guards->map.end()) co_return;
    guard = std::move(it->second);
    guards->map.erase(it);
  }
  co_await guard->shutdown();
}

namespace {

// True when the whole pause passed, false when the token fired first.
boost::asio::awaitable<bool> sleep_unless_cancelled(std::chrono::milliseconds d,
                                                    const async::CancellationToken& token) {
  auto r = co_await (async::sleep_for(d) || token.cancelled());
  co_return r.index() == 0;
}

}  // namespace

void ProcessManager::start_control_watchdog(const std::string& profile_id, std::optional<FingerprintConfig> fingerprint,
                                            std::optional<cdp::Json> geolocation, std::uint32_t pid, std::uint16_t port,
                                            bool headless, bool native_do_not_track,
                                            browser::launch::LaunchRelay& relay, cdp::ClosedWatcher closed) {
  auto w = std::make_shared<Watchdog>(Watchdog{profile_id, std::move(fingerprint), std::move(geolocation), pid, port,
                                               headless, relay.relay->control_handles(), std::move(closed), guards_,
                                               network_waits_, scripts_, options_.guard, options_.discovery,
                                               options_.watchdog, async::CancellationToken()});
  w->guard_options.native_do_not_track = native_do_not_track;
  WatchdogHandle handle{w->token, async::spawn(control_watchdog(w))};
  std::optional<WatchdogHandle> replaced;
  {
    std::lock_guard lock(watchdogs_mu_);
    if (auto it = watchdogs_.find(profile_id); it != watchdogs_.end()) replaced.emplace(std::move(it->second));
    watchdogs_.insert_or_assign(profile_id, std::move(handle));
  }
  if (replaced) replaced->stop();
}

boost::asio::awaitable<void> ProcessManager::control_watchdog(std::shared_ptr<Watchdog> w) {
  const auto& token = w->token;
  auto& gate = *w->relay.gate;
  auto backoff = w->options.first_backoff;
  auto grow = [&] { backoff = std::min(backoff * 2, w->options.max_backoff); };

  // The exit position the running guard found after its attach, kept for the next one.
  auto keep_position = [&] {
    std::lock_guard lock(w->guards->mu);
    if (auto it = w->guards->map.find(w->profile_id); it != w->guards->map.end()) {
      if (auto position = it->second->latest_geolocation()) w->geolocation = std::move(position);
    }
  };

  auto enter_gated = [&](NetworkWait reason) -> boost::asio::awaitable<void> {
    gate.close();
    w->waits->set(w->profile_id, reason);
    if (reason == NetworkWait::ControlLost) {
      keep_position();
      co_await stop_guard_in(w->guards, w->profile_id);
    }
    backoff = w->options.first_backoff;
  };

  // A fresh guard over a connection proven to be the profile's browser.
  auto reattach = [&]() -> boost::asio::awaitable<core::Result<cdp::ClosedWatcher, browser::BrowserError>> {
    keep_position();
    co_await stop_guard_in(w->guards, w->profile_id);
    CO_RETURN_IF_ERROR(co_await cdp::CdpClient::connect_owned_browser(w->port, w->pid, w->discovery));
    CO_TRY_ASSIGN(auto guard, co_await FingerprintGuard::attach(w->port, w->fingerprint,
                                                                browser::guard::KnownGeolocation(w->geolocation),
                                                                w->scripts, true, w->headless, w->guard_options));
    auto rx = guard.client->watch_closed();
    std::lock_guard lock(w->guards->mu);
    w->guards->map.insert_or_assign(w->profile_id, std::make_unique<FingerprintGuard>(std::move(guard)));
    co_return rx;
  };

  // Whether the upstream proxy takes a connection; none when the token fired first.
  auto probe = [&]() -> boost::asio::awaitable<std::optional<bool>> {
    auto probed =
        co_await (browser::proxy::tcp_probe(w->relay.upstream_host, w->relay.upstream_port, w->options.probe_timeout) ||
                  token.cancelled());
    if (probed.index() == 1) co_return std::nullopt;
    co_return static_cast<bool>(std::get<0>(probed));
  };

  bool gated = w->closed.borrow_and_update();
  if (gated) co_await enter_gated(NetworkWait::ControlLost);
  async::Interval probe_timer(w->options.probe_period);

  for (;;) {
    if (!gated) {
      auto event = co_await (token.cancelled() || w->closed.changed() || probe_timer.tick());
      if (event.index() == 0) co_return;
      if (event.index() == 1) {
        if (!std::get<1>(event) || w->closed.borrow()) {
          co_await enter_gated(NetworkWait::ControlLost);
          gated = true;
        }
        continue;
      }
      auto reachable = co_await probe();
      if (!reachable) co_return;
      if (!*reachable) {
        co_await enter_gated(NetworkWait::ProxyUnreachable);
        gated = true;
      }
      continue;
    }

    auto reachable = co_await probe();
    if (!reachable) co_return;
    if (!*reachable) {
      w->waits->set(w->profile_id, NetworkWait::ProxyUnreachable);
      if (!co_await sleep_unless_cancelled(backoff, token)) co_return;
      grow();
      continue;
    }
    auto attached = co_await (reattach() || token.cancelled());
    if (attached.index() == 1) co_return;
    auto& rx = std::get<0>(attached);
    if (rx && !rx->borrow()) {
      gate.open();
      w->waits->set(w->profile_id, std::nullopt);
      w->closed = std::move(*rx);
      gated = false;
      backoff = w->options.first_backoff;
      continue;
    }
    if (rx) {
      co_await stop_guard_in(w->guards, w->profile_id);
    } else {
      core::log::debug(kTarget, "Browser control re-attach failed; network remains gated",
                       {{"profile_id", w->profile_id}, {"error", rx.error().display()}});
    }
    w->waits->set(w->profile_id, NetworkWait::ControlLost);
    if (!co_await sleep_unless_cancelled(backoff, token)) co_return;
    grow();
  }
}

}  // namespace brindlecrest::grid
