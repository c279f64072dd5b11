#include "desktop/services/profiles/inspector.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "browser/inspector/inspect_mode.hpp"
#include "browser/targeting/highlight.hpp"
#include "browser/targeting/target_repair.hpp"
#include "browser/targeting/target_resolver.hpp"
#include "core/async/task.hpp"
#include "core/log/log.hpp"
#include "desktop/services/profiles/profile_fields.hpp"

namespace brindlecrest::desktop::services {

namespace {

namespace asio = boost::asio;
namespace inspector = browser::inspector;
constexpr std::string_view kInspectorLog = "brindlecrest_desktop::inspector";

bool shutting_down(const InspectorDeps& deps) { return deps.stopping.is_cancelled(); }

errors::InspectorError down() { return {errors::InspectorError::ShuttingDown{}}; }
errors::InspectorError failed(browser::BrowserError e) { return {std::move(e)}; }

// The profile's forwarder, aborted; its frames, for whoever switches inspect mode off in them.
std::shared_ptr<inspector::InspectedFrames> abort_forwarder(const InspectorDeps& deps, const std::string& profile_id) {
  if (!deps.profiles) return nullptr;
  auto live = deps.profiles->take_inspector(profile_id);
  if (!live) return nullptr;
  live->task.abort();
  return live->frames;
}

asio::awaitable<InspectorResult<PageClient>> page_of(const InspectorDeps& deps, std::string profile_id) {
  if (!deps.connect) {
    co_return core::Err(errors::InspectorError{errors::ProfilePageError{
        errors::ProfilePageError::Kind::Internal, "No page connection for profile " + profile_id}});
  }
  auto connecting = deps.connect(std::move(profile_id));
  auto page = co_await std::move(connecting);
  if (!page) co_return core::Err(errors::InspectorError{std::move(page).error()});
  co_return std::move(page).value();
}

}  // namespace

asio::awaitable<InspectorResult<void>> start_inspector(const InspectorDeps& deps, std::string profile_id) {
  if (auto ok = validate_id_argument("profile_id", profile_id); !ok)
    co_return core::Err(errors::InspectorError{ok.error()});
  if (shutting_down(deps)) co_return core::Err(down());
  // A replaced forwarder's frames go to the new one, which attaches them afresh.
  auto frames = abort_forwarder(deps, profile_id);
  if (!frames) frames = std::make_shared<inspector::InspectedFrames>();
  CO_TRY_ASSIGN(PageClient page, co_await page_of(deps, profile_id));

  if (auto started = co_await inspector::start_inspect_mode(page); !started) {
    co_return core::Err(failed(started.error()));
  }
  if (shutting_down(deps)) {
    co_await inspector::stop_inspect_mode(page);
    co_return core::Err(down());
  }

  // The forwarder holds the connection and the events' way out, never the application's state.
  auto emit = deps.emit;
  inspector::InspectedSink on_pick = [emit](const inspector::InspectedElement& element) {
    if (emit) emit(kElementInspected, inspector::to_json(element));
  };
  inspector::UnreachableSink on_unreachable = [profile_id](const std::string& what, const browser::BrowserError& why) {
    core::log::warn(kInspectorLog, "Inspector cannot reach part of the page",
                    {{"profile_id", profile_id}, {"what", what}, {"error", why.display()}});
  };
  auto forwarding = inspector::forward_inspected_elements(page, page->subscribe(), std::move(on_pick),
                                                          std::move(on_unreachable), frames);
  const auto ex = co_await asio::this_coro::executor;
  auto task = core::async::detail::spawn_on<void>(ex, std::move(forwarding));
  // Two starts at once: the later store wins and the other forwarder ends here.
  if (auto replaced = deps.profiles->set_inspector(profile_id, {task.abort_handle(), frames})) replaced->task.abort();
  task.detach();

  if (shutting_down(deps)) {
    auto left = abort_forwarder(deps, profile_id);
    co_await inspector::stop_inspect_mode(page, left ? left : frames);
    co_return core::Err(down());
  }
  core::log::info(kInspectorLog, "DOM Inspector started successfully", {{"profile_id", profile_id}});
  co_return core::Ok;
}

asio::awaitable<InspectorResult<void>> stop_inspector(const InspectorDeps& deps, std::string profile_id) {
  if (auto ok = validate_id_argument("profile_id", profile_id); !ok)
    co_return core::Err(errors::InspectorError{ok.error()});
  // The forwarder ends first, so that no frame is switched on behind the stop.
  auto frames = abort_forwarder(deps, profile_id);
  if (PageClient page = deps.kept ? deps.kept(profile_id) : nullptr) co_await inspector::stop_inspect_mode(page, frames);
  core::log::info(kInspectorLog, "DOM Inspector stopped successfully", {{"profile_id", profile_id}});
  co_return core::Ok;
}

asio::awaitable<InspectorResult<bool>> test_highlight_selector(const InspectorDeps& deps, std::string profile_id,
                                                               proto::TriSelector selector) {
  if (auto ok = validate_id_argument("profile_id", profile_id); !ok)
    co_return core::Err(errors::InspectorError{ok.error()});
  CO_TRY_ASSIGN(PageClient page, co_await page_of(deps, profile_id));
  auto found = co_await browser::targeting::highlight_selector(page, selector);
  if (!found) co_return core::Err(failed(found.error()));
  co_return *found;
}

asio::awaitable<InspectorResult<proto::TargetValidationResult>> validate_target_selector(
    const InspectorDeps& deps, std::string profile_id, proto::TargetDefinition target) {
  if (auto ok = validate_id_argument("profile_id", profile_id); !ok)
    co_return core::Err(errors::InspectorError{ok.error()});
  CO_TRY_ASSIGN(PageClient page, co_await page_of(deps, profile_id));
  auto validated = co_await browser::targeting::validate_target(page, target);
  if (!validated) co_return core::Err(failed(validated.error()));
  co_return std::move(validated).value();
}

asio::awaitable<InspectorResult<proto::TargetRepairOutcome>> repair_target_selector(const InspectorDeps& deps,
                                                                                    std::string profile_id,
                                                                                    proto::TargetDefinition target) {
  if (auto ok = validate_id_argument("profile_id", profile_id); !ok)
    co_return core::Err(errors::InspectorError{ok.error()});
  CO_TRY_ASSIGN(PageClient page, co_await page_of(deps, profile_id));
  auto repaired = co_await browser::targeting::repair_target(page, target);
  if (!repaired) co_return core::Err(failed(repaired.error()));
  co_return std::move(repaired).value();
}

}  // namespace brindlecrest::desktop::services
