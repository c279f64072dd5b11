#include "desktop/events/profile_status.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <variant>

#include "core/async/interval.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "desktop/commands/runtime_stop.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/state/app_state.hpp"

namespace brindlecrest::desktop::events {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "brindlecrest_desktop::events";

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
    core::log::debug(kTarget, failure, {{"error", sent.error()}});
  }
}

}  // namespace

asio::awaitable<void> forward_profile_status(std::shared_ptr<AppState> state, std::shared_ptr<Application> app,
                                             std::chrono::milliseconds period) {
  using namespace boost::asio::experimental::awaitable_operators;
  core::async::Interval interval(period);
  auto waits = state->process_manager->subscribe_network_wait();
  for (;;) {
    // The receiver is cancel-safe: a tick that wins leaves the next change in place.
    auto next = co_await (interval.tick() || waits.recv());
    if (next.index() == 0) {
      if (state->shutting_down.load()) co_return;
      for (auto& id : co_await state->process_manager->reap_exited_browsers()) {
        co_await runtime_cmd::release_exited_profile(state, id);
        app->emit(dto::kProfileStatusChanged,
                  core::json::write_text(dto::ProfileStatusChangedEvent{id, "IDLE", "browser_exited"}));
      }
      continue;
    }
    auto& received = std::get<1>(next);
    if (received) {
      emit_wait(*app, *received, "Failed to emit profile:network-wait-changed IPC event");
      continue;
    }
    if (received.error().closed()) co_return;
    if (received.error().lagged()) {
      core::log::warn(kTarget, "Profile network-wait event listener fell behind",
                      {{"skipped", received.error().missed}});
      for (const auto& change : state->process_manager->network_wait_snapshot()) {
        emit_wait(*app, change, "Failed to emit profile network-wait snapshot after lag");
      }
    }
  }
}

}  // namespace brindlecrest::desktop::events
