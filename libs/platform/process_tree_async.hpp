#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "core/result.hpp"
#include "platform/child_process.hpp"
#include "platform/platform_error.hpp"
#include "platform/process_tree.hpp"

namespace brindlecrest::platform::process {

// Signals a tree; the default is signal_process_tree. Tests pass one that does nothing to
// stand for a process that outlives its kill.
using TreeSignaller = std::function<TreeSignal(uint32_t)>;

// Waits, suspending only the calling task, at most `limit` for the child to exit, and reaps it.
// True when it exited in time (at once when it already had); no polling: the wait is on the
// child's process descriptor.
boost::asio::awaitable<bool> wait_for_exit_async(ChildProcess& child, std::chrono::milliseconds limit);

// A child's exit as an event, for a watcher beside the child's owner. Made while the owner has
// the child at hand, it holds a duplicate of the child's process descriptor, so it can be
// awaited after the ChildProcess has moved or gone. It never reaps the child: the owner's waits
// and kills go on as before, and the process id stays taken until the owner reaps it.
class ExitWatch {
 public:
  // Watches nothing (exited() answers none at once) when the child has no process descriptor.
  explicit ExitWatch(const ChildProcess& child);
  ExitWatch(ExitWatch&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ExitWatch& operator=(ExitWatch&& other) noexcept;
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch();

  // False when there is nothing to watch.
  bool valid() const { return fd_ >= 0; }
  // Suspends the calling task until the child has exited and tells how it ended; none when
  // that cannot be read (nothing watched, or the owner reaped the child first). No polling: the
  // wait is on the descriptor. Ends with the cancellation of the awaiting task.
  boost::asio::awaitable<std::optional<ExitStatus>> exited() const;

 private:
  int fd_ = -1;
};

// Kills the child's tree and waits, suspending only the calling task, at most `limit` for the
// child to exit. Succeeds at once when the child has already exited; fails with KillTimeout
// when it is still there after `limit`. Signalling problems are logged, not returned.
boost::asio::awaitable<core::Result<void, PlatformError>> kill_process_tree_async(ChildProcess& child,
                                                                                  std::chrono::milliseconds limit,
                                                                                  TreeSignaller signaller = {});

}  // namespace brindlecrest::platform::process
