#include "browser/guard/event_pump.hpp"

#include <algorithm>
#include <vector>

#include "browser/cdp/json_support.hpp"
#include "browser/guard/held_request.hpp"
#include "browser/guard/interception.hpp"
#include "browser/guard/spawn_util.hpp"
#include "browser/guard/target_setup.hpp"
#include "core/async/select.hpp"
#include "core/async/task.hpp"
#include "core/log/log.hpp"

#include <boost/asio/this_coro.hpp>

namespace brindlecrest::browser::guard {

namespace log = core::log;
namespace async = core::async;

boost::asio::awaitable<void> protect_attached_target(AttachedTarget target,
                                                     std::shared_ptr<FingerprintGuardState> state) {
  auto failures = co_await setup_target(std::move(target), std::move(state));
  (void)failures;
}

void forget_detached_target(const CdpEvent& event, FingerprintGuardState& state) {
  auto params = cdp::parse_json_text(event.params);
  if (!params || !params->is_object()) return;
  const std::string* session = cdp::string_of(params->find("sessionId"));
  if (session == nullptr || session->empty()) return;
  const std::string* target = cdp::string_of(params->find("targetId"));
  state.forget_target(target ? *target : std::string(), *session);
}

boost::asio::awaitable<void> recover_lost_targets(std::shared_ptr<FingerprintGuardState> state) {
  auto listed =
      co_await state->client->send_with_timeout("Target.getTargets", Json::empty_object(), kTargetCommandTimeout);
  if (!listed) co_return;
  auto infos = cdp::array_of(listed->find("targetInfos"));
  if (!infos) co_return;
  for (const auto& info : *infos) {
    const std::string* id = cdp::string_of(info.find("targetId"));
    const std::string* type = cdp::string_of(info.find("type"));
    if (id == nullptr || type == nullptr || *type == "browser" || *type == "tab") continue;
    if (!state->note_attached(*id, *type, "")) continue;
    Json params = Json::empty_object();
    params.set("targetId", *id);
    params.set("flatten", true);
    auto attached =
        co_await state->client->send_with_timeout("Target.attachToTarget", std::move(params), kTargetCommandTimeout);
    const std::string* session = attached ? cdp::string_of(attached->find("sessionId")) : nullptr;
    if (session == nullptr) {
      state->forget_target(*id, "");
      continue;
    }
    // The browser also reports this attach as an event; whichever of the pump and this sees it
    // first sets it up. A target detached meanwhile is not set up.
    if (!state->claim_setup(*id, *session)) continue;
    const std::string* url = cdp::string_of(info.find("url"));
    AttachedTarget target{*session, *id, *type, url ? *url : std::string(), true};
    auto failures = co_await setup_target(std::move(target), state);
    (void)failures;
  }
}

boost::asio::awaitable<void> run_event_pump(cdp::EventReceiver events, cdp::ClosedWatcher closed,
                                            std::shared_ptr<FingerprintGuardState> state,
                                            core::async::CancellationToken stop) {
  auto ex = co_await boost::asio::this_coro::executor;
  std::vector<async::Task<void>> tasks;
  for (;;) {
    std::erase_if(tasks, [](const async::Task<void>& t) { return t.is_finished(); });
    auto ready = co_await async::wait_any(std::nullopt, stop, closed, events);
    if (!ready) continue;
    if (*ready == 0) break;
    if (*ready == 1) {
      if (!closed.has_changed()) break;  // the sender is gone
      if (closed.borrow_and_update()) break;
      continue;
    }
    auto next = events.try_recv();
    if (!next) {
      const auto& err = next.error();
      if (err.lagged()) {
        log::warn(kGuardLogTarget, "Fingerprint guard fell behind on browser events", {{"skipped", err.missed}});
        tasks.push_back(detail::spawn_task(ex, resync_interception(state)));
        tasks.push_back(detail::spawn_task(ex, resync_held_requests(state)));
        tasks.push_back(detail::spawn_task(ex, recover_lost_targets(state)));
        continue;
      }
      if (err.kind == async::broadcast::RecvError::Kind::kEmpty) continue;
      break;  // closed
    }
    CdpEvent event = std::move(*next);
    if (event.method == "Fetch.requestPaused") {
      // Browser-level pauses are the held first requests of new pages; session ones are a page's own.
      if (event.session_id.empty()) {
        tasks.push_back(detail::spawn_task(ex, release_held_request(std::move(event), state)));
      } else {
        tasks.push_back(detail::spawn_task(ex, handle_request_paused(std::move(event), state)));
      }
    } else if (auto target = parse_attached_target(event)) {
      // Recorded here, in event order, so that a held request that follows finds the target and a
      // recovery after lost events leaves it alone; a session a recovery set up is not set up again.
      if (!target->target_id.empty()) {
        state->note_attached(target->target_id, target->target_type, target->session_id);
        if (!state->claim_setup(target->target_id, target->session_id)) continue;
      }
      tasks.push_back(detail::spawn_task(ex, protect_attached_target(std::move(*target), state)));
    } else if (event.method == "Target.detachedFromTarget") {
      forget_detached_target(event, *state);
    }
  }
  for (auto& t : tasks) t.abort();
}

}  // namespace brindlecrest::browser::guard
