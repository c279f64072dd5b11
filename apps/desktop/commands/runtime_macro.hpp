#pragma once

// Running one saved macro sequence on many running profiles at once.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/semaphore.hpp"
#include "core/result.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/dto/profile_records.hpp"
#include "desktop/services/macros/macro_playback.hpp"
#include "proto/macro.hpp"

namespace brindlecrest::desktop {
class AppState;
}  // namespace brindlecrest::desktop

namespace brindlecrest::desktop::ipc {
class EventSink;
}

namespace brindlecrest::desktop::runtime_cmd {

using services::kStepProgressEvent;

// The report of the run on one profile, or why it failed; a run in which a step failed is a
// failure ("Macro aborted: <n> step(s) failed out of <total>").
using ProfileMacroOutcome = std::variant<proto::MacroExecutionReport, std::string>;

// One profile's run: the running check, a permit of the batch's semaphore, one yield when
// admission control reports pressure, the page connection, then the plan's steps through the
// macro runner with a progress event after each (when `events` is given).
boost::asio::awaitable<ProfileMacroOutcome> batch_execute_on_profile(std::shared_ptr<AppState> state,
                                                                     ipc::EventSink* events, std::string profile_id,
                                                                     proto::MacroSequence sequence,
                                                                     std::shared_ptr<core::async::Semaphore> permits);

// The whole command: the saved sequence from the library, the batch's safety
// reservation, one run per profile at once, outcomes in the order of `profile_ids`.
boost::asio::awaitable<core::Result<dto::BatchMacroResult, dto::AppErrorDto>> batch_execute_macro(
    std::shared_ptr<AppState> state, ipc::EventSink* events, std::vector<std::string> profile_ids,
    std::string sequence_id);

}  // namespace brindlecrest::desktop::runtime_cmd
