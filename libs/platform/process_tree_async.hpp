#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>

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

// Kills the child's tree and waits, suspending only the calling task, at most `limit` for the
// child to exit. Succeeds at once when the child has already exited; fails with KillTimeout
// when it is still there after `limit`. Signalling problems are logged, not returned.
boost::asio::awaitable<core::Result<void, PlatformError>> kill_process_tree_async(ChildProcess& child,
                                                                                  std::chrono::milliseconds limit,
                                                                                  TreeSignaller signaller = {});

}  // namespace brindlecrest::platform::process
