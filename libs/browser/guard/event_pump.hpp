#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "browser/guard/guard_state.hpp"
#include "core/async/cancellation.hpp"

namespace brindlecrest::browser::guard {

// Follows the guard's connection until `stop` fires, the connection closes or the subscription
// ends; protects every target attached later and answers paused requests, each in its own task.
// Tasks still running when it ends are aborted.
boost::asio::awaitable<void> run_event_pump(cdp::EventReceiver events, cdp::ClosedWatcher closed,
                                            std::shared_ptr<FingerprintGuardState> state,
                                            core::async::CancellationToken stop);

// A "Target.detachedFromTarget": the target is gone from the guard's records.
void forget_detached_target(const CdpEvent& event, FingerprintGuardState& state);

boost::asio::awaitable<void> protect_attached_target(AttachedTarget target,
                                                     std::shared_ptr<FingerprintGuardState> state);

// After lost events: every target the browser lists that the guard never saw attached is attached on a
// fresh session and set up (and resumed), so no target stays paused or unprotected.
boost::asio::awaitable<void> recover_lost_targets(std::shared_ptr<FingerprintGuardState> state);

}  // namespace brindlecrest::browser::guard
