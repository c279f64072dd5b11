/*
 * Waits for child processes to exit, and kills their trees, without blocking the executor's
 * thread: a pidfd turns readable on exit, and the coroutines wait for that on a duplicate
 * descriptor. wait_for_exit_async() reaps the child it waited for, while ExitWatch only looks at
 * the exit status and leaves the reaping to the child's owner. kill_process_tree_async() signals
 * first and then relies on wait_for_exit_async() to decide between success and a timeout.
 */
#include "platform/process_tree_async.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <boost/asio/as_tuple.hpp>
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

// True once the child has exited. A failed try_wait() or a child without a pidfd gives false at
// once, without using up `limit`, so false does not always mean that the time ran out.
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
  // The first wait to finish cancels the other. Index 0 is the pidfd, index 1 the timer. Errors go
  // into the two error codes, so neither wait throws.
  auto result = co_await (
      exit_fd.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, wait_ec)) ||
      timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  if (result.index() != 0) co_return false;
  (void)child.try_wait();  // reap it; the exit itself is what counted
  co_return true;
}

// Takes a descriptor of its own, so the watch does not depend on how long the child object keeps
// its pidfd open. If the duplication fails, fd_ is -1 and exited() answers nullopt.
ExitWatch::ExitWatch(const ChildProcess& child) {
  if (child.pidfd() >= 0) fd_ = ::fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 0);
}

ExitWatch& ExitWatch::operator=(ExitWatch&& other) noexcept {
  // Moving onto itself would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ExitWatch::~ExitWatch() {
  if (fd_ >= 0) ::close(fd_);
}

// Can be awaited again, since neither fd_ nor the child's status is used up. The watch must
// outlive the coroutine, which reads fd_ again after the wait.
asio::awaitable<std::optional<ExitStatus>> ExitWatch::exited() const {
  if (fd_ < 0) co_return std::nullopt;
  auto ex = co_await asio::this_coro::executor;
  // The descriptor object closes what it holds: it gets a duplicate of its own.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) co_return std::nullopt;
  asio::posix::stream_descriptor exit_fd(ex, fd);
  auto [ec] = co_await exit_fd.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  // WNOWAIT: the status is read and the child left for its owner to reap.
  siginfo_t info{};
  int r;
  // With WNOHANG, waitid() returns 0 even when there is nothing to report; the zeroed si_pid then
  // stays 0 and tells the two apart.
  do r = ::waitid(P_PIDFD, static_cast<id_t>(fd_), &info, WEXITED | WNOHANG | WNOWAIT);
  while (r < 0 && errno == EINTR);
  if (r < 0 || info.si_pid == 0) co_return std::nullopt;
  // si_status depends on si_code: exit(3) gives code 3, death by SIGKILL gives signal 9.
  if (info.si_code == CLD_EXITED) co_return ExitStatus{.code = info.si_status};
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) co_return ExitStatus{.signal = info.si_status};
  co_return std::nullopt;
}

// Signalling problems are only logged; the result depends on whether the child exits within
// `limit`. Its descendants are signalled but not waited for.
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

  // Without a pidfd, wait_for_exit_async() would return false at once and be reported as a timeout
  // that never took place.
  if (child.pidfd() < 0) co_return core::Ok;
  if (co_await wait_for_exit_async(child, limit)) co_return core::Ok;
  co_return core::Err(PlatformError::kill_timeout(limit));
}

}  // namespace brindlecrest::platform::process
