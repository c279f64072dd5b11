#include "browser/guard/target_setup.hpp"

#include "browser/cdp/document_fence.hpp"
#include "browser/guard/overrides.hpp"
#include "core/log/log.hpp"

namespace brindlecrest::browser::guard {

namespace log = core::log;

boost::asio::awaitable<std::vector<TargetSetupFailure>> setup_target(AttachedTarget target,
                                                                     std::shared_ptr<FingerprintGuardState> state,
                                                                     cdp::Clock::duration timeout) {
  // A page opened from one that a fence of this process follows is taken by that fence before
  // it runs: its first request is then held like every later one.
  if (target.waiting_for_debugger && target.target_type == "page" && !target.opener_id.empty() && state->port != 0)
    co_await cdp::adopt_before_start(state->port, target.target_id, target.opener_id);
  CommandList commands = protection_commands(*state, target.target_type, target.url);
  if (target.waiting_for_debugger) commands.push_back({"Runtime.runIfWaitingForDebugger", Json::empty_object()});
  std::vector<TargetSetupFailure> failures;
  if (commands.empty()) {
    if (!target.target_id.empty()) state->mark_protected(target.target_id, target.session_id);
    co_return failures;
  }

  std::vector<std::string> methods;
  std::vector<std::pair<std::string, Json>> batch;
  methods.reserve(commands.size());
  batch.reserve(commands.size());
  for (auto& c : commands) {
    methods.push_back(c.method);
    batch.emplace_back(std::move(c.method), std::move(c.params));
  }
  const TargetKind kind = classify_target(target.target_type, target.url);
  auto session = state->client->with_session(target.session_id);
  auto results = co_await session->send_batch(std::move(batch), timeout);
  // Every command has been written and answered (or timed out): a held first request may go.
  if (!target.target_id.empty()) state->mark_protected(target.target_id, target.session_id);

  const std::size_t n = std::min(methods.size(), results.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& method = methods[i];
    if (results[i]) {
      if (method == "Fetch.enable") state->add_intercepted_session(target.session_id);
      continue;
    }
    const BrowserError& error = results[i].error();
    if (error.kind() == BrowserError::Kind::Cdp && error.code() == -32001) {
      log::debug(kGuardLogTarget, "Target went away before its fingerprint setup finished",
                 {{"method", method}, {"target_type", target.target_type}, {"url", target.url}});
      continue;
    }
    const std::string text = error.display();
    if (method == "Network.setUserAgentOverride" && kind == TargetKind::Worker) {
      log::debug(kGuardLogTarget, "Worker refused User-Agent override",
                 {{"method", method}, {"url", target.url}, {"error", text}});
      continue;
    }
    log::warn(kGuardLogTarget, "Could not apply the fingerprint to a browser target",
              {{"method", method}, {"target_type", target.target_type}, {"url", target.url}, {"error", text}});
    state->failed_commands->fetch_add(1);
    failures.push_back({method, error});
  }
  co_return failures;
}

}  // namespace brindlecrest::browser::guard
