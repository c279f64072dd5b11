#include "desktop/events/profile_status.hpp"

#include "core/async/interval.hpp"
#include "core/async/select.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "desktop/commands/runtime_commands.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/services/app_services.hpp"
#include "desktop/services/profiles/profile_runtime_service.hpp"

namespace brindlecrest::desktop::events {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kProfileStatusLog = "brindlecrest_desktop::events";

dto::ProfileNetworkWaitChangedEvent wait_event(const grid::NetworkWaitChange& change) {
  std::optional<dto::NetworkWait> wait;
  if (change.second) {
    wait = *change.second == grid::NetworkWait::ControlLost ? dto::NetworkWait::ControlLost
                                                            : dto::NetworkWait::ProxyUnreachable;
  }
  return {change.first, wait};
}

void emit_wait(Application& app, const grid::NetworkWaitChange& change, std::string_view failure) {
  if (auto sent = ipc::emit_typed(app, app.event_registry(), wait_event(change)); !sent) {
    core::log::debug(kProfileStatusLog, failure, {{"error", sent.error().display()}});
  }
}

}  // namespace

ProfileStatusDeps ProfileStatusDeps::from(const AppServices& services) {
  return {services.process_manager, services.runtime_service, services.stopping.child()};
}

asio::awaitable<void> forward_profile_status(ProfileStatusDeps deps, std::shared_ptr<Application> app,
                                             std::chrono::milliseconds period) {
  auto waits = deps.process_manager->subscribe_network_wait();
  co_await forward_profile_status(std::move(deps), std::move(app), std::move(waits), period);
}

asio::awaitable<void> forward_profile_status(ProfileStatusDeps deps, std::shared_ptr<Application> app,
                                             core::async::broadcast::Receiver<grid::NetworkWaitChange> waits,
                                             std::chrono::milliseconds period) {
  // Each exit is told as its process ends, so the clean-up needs no tick to come round; the
  // tick stays for the shutdown and for any exit a lagging receiver missed.
  auto exits = deps.process_manager->subscribe_browser_exits();
  auto release_exited = [&]() -> asio::awaitable<void> {
    const auto exited = co_await deps.process_manager->reap_exited_browsers();
    for (const auto& id : exited) {
      auto releasing = deps.runtime_service->release_exited(id);
      co_await std::move(releasing);
      app->emit(dto::kProfileStatusChanged,
                core::json::write_text(dto::ProfileStatusChangedEvent{id, dto::ProfileEventStatus::Idle, dto::ProfileStatusReason::BrowserExited}));
    }
  };
  // The first tick at once, then on the period's grid; missed ticks are skipped.
  auto due = core::async::Clock::now();
  for (;;) {
    // Nothing is taken from a receiver until it has won, so a tick never loses a change.
    auto ready = co_await core::async::wait_any(due, waits, exits);
    if (!ready || *ready == 1) {
      if (!ready) due = core::async::next_tick_after(due, period, core::async::Clock::now());
      // An exit told or missed: whatever it was, the reap finds every browser that ended.
      if (ready) {
        auto told = exits.try_recv();
        if (!told && told.error().closed()) co_return;
      }
      if (deps.stopping.is_cancelled()) co_return;
      auto releasing = release_exited();
      co_await std::move(releasing);
      continue;
    }
    auto received = waits.try_recv();
    if (received) {
      emit_wait(*app, *received, "Failed to emit profile:network-wait-changed IPC event");
      continue;
    }
    if (received.error().closed()) co_return;
    if (received.error().lagged()) {
      core::log::warn(kProfileStatusLog, "Profile network-wait event listener fell behind",
                      {{"skipped", received.error().missed}});
      for (const auto& change : deps.process_manager->network_wait_snapshot()) {
        emit_wait(*app, change, "Failed to emit profile network-wait snapshot after lag");
      }
    }
  }
}

}  // namespace brindlecrest::desktop::events
