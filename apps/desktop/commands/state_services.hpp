#pragma once

// The commands' way to the services the state built once, the shell's events, and blocking work
// moved off the command's task.

#include <memory>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "desktop/commands/error.hpp"
#include "desktop/ipc/command.hpp"
#include "desktop/services/app_services.hpp"
#include "desktop/services/profiles/profile_activity.hpp"
#include "desktop/services/profiles/profile_pages.hpp"

namespace brindlecrest::desktop::commands {

// What a command body returns to the table.
template <class T>
using Task = boost::asio::awaitable<ipc::CommandResult<T>>;

// The services the state built for the commands.
const AppServices& services_of(const ipc::CommandContext& ctx);

// The back end's events through the shell that delivered the call; empty without one.
services::EmitEvent events_of(const ipc::CommandContext& ctx);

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
