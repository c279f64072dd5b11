#pragma once

// The commands' services over the shared state: what is starting and running, the stop before a
// delete, and blocking work moved off the command's task.

#include <memory>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "desktop/commands/error.hpp"
#include "desktop/ipc/command.hpp"
#include "desktop/services/agent/agent_pages.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "desktop/services/profiles/profile_service.hpp"
#include "desktop/services/system/safety_gate.hpp"
#include "desktop/state/app_services.hpp"

namespace brindlecrest::desktop::commands {

// What a command body returns to the table.
template <class T>
using Task = boost::asio::awaitable<ipc::CommandResult<T>>;

// The services the state built for the commands.
const AppServices& services_of(const ipc::CommandContext& ctx);

// Starting and running profiles as the state and the process manager know them.
std::shared_ptr<services::ProfileActivity> activity_of(const std::shared_ptr<AppState>& state);

// The safety gate over the application's live work, as the services ask it.
services::BeginAction gate_of(const std::shared_ptr<AppState>& state);

// The gate's answer now over the application's live work; changes nothing.
dto::GateDecision evaluate_action(const std::shared_ptr<AppState>& state, dto::GatedAction action,
                                  const std::optional<dto::ActionTarget>& target);
// The gate's permit for the action over the application's live work, or its refusal's sentence.
core::Result<services::ActionGuard, dto::GateRefusal> begin_gated_action(const std::shared_ptr<AppState>& state,
                                                                    dto::GatedAction action,
                                                                    const dto::ActionTarget& target);

// The back end's events through the shell that delivered the call; empty without one.
services::EmitEvent events_of(const ipc::CommandContext& ctx);

// The running profiles' pages, kept in their sessions of the state.
std::shared_ptr<const services::ProfilePages> pages_of(const std::shared_ptr<AppState>& state);

// What the agent's page sources read of the state: its pages, starts, stop claims and shutdown.
services::AgentPagesDeps agent_page_source_of(const std::shared_ptr<AppState>& state);

// The profile service with the state's database, data folder, activity, stopper, gate and
// telemetry; the stopper closes browsers through the process manager on `runtime`.
services::ProfileService profile_service_of(const ipc::CommandContext& ctx);

namespace detail {
template <class R>
boost::asio::awaitable<R> joined(core::async::Task<R> task) {
  auto done = co_await task.join();
  if (!done) co_return core::Err(from_join_error(done.error()));
  co_return std::move(done).value();
}
}  // namespace detail

// `f()` (a CommandResult) on the blocking pool; a job that never ran is the join error. Call it
// outside a co_await expression and await what it answers (g++ 12, core/async/runtime.hpp).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(F f) {
  return detail::joined(core::async::Runtime::current()->spawn_blocking(std::move(f)));
}

}  // namespace brindlecrest::desktop::commands
