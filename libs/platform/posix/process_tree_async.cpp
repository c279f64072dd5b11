#include "platform/process_tree_async.hpp"

#include <unistd.h>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log/log.hpp"

namespace brindlecrest::platform::process {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<bool> wait_for_exit_async(ChildProcess& child, std::chrono::milliseconds limit) {
  auto exited = child.try_wait();
  if (!exited || exited->has_value() || child.pidfd() < 0) co_return exited && exited->has_value();
  auto ex = co_await asio::this_coro::executor;
  // A duplicate, so closing the descriptor object leaves the child's own pidfd alone.
  const int fd = ::dup(child.pidfd());
  if (fd < 0) co_return false;
  asio::posix::stream_descriptor exit_fd(ex, fd);
  asio::steady_timer timer(ex, limit);
  boost::system::error_code wait_ec, timer_ec;
  auto result = co_await (
      exit_fd.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, wait_ec)) ||
      timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  if (result.index() != 0) co_return false;
  (void)child.try_wait();  // reap it; the exit itself is what counted
  co_return true;
}

asio::awaitable<core::Result<void, PlatformError>> kill_process_tree_async(ChildProcess& child,
                                                                           std::chrono::milliseconds limit,
                                                                           TreeSignaller signaller) {
  if (auto exited = child.try_wait(); exited && exited->has_value()) co_return core::Ok;
  const auto pid = child.id();
  if (!pid) co_return core::Ok;

  const TreeSignal sent = signaller ? signaller(*pid) : signal_process_tree(*pid);
  if (sent.error)
    core::log::warn("brindlecrest_platform::process",
                    fmt::format("Failed to signal process tree for PID {}: {}", *pid, os_error_text(sent.error)));
  else if (!sent.found)
    core::log::warn("brindlecrest_platform::process",
                    fmt::format("Process tree kill for PID {} found no such process", *pid));

  if (child.pidfd() < 0) co_return core::Ok;
  if (co_await wait_for_exit_async(child, limit)) co_return core::Ok;
  co_return core::Err(PlatformError::kill_timeout(limit));
}

}  // namespace brindlecrest::platform::process
