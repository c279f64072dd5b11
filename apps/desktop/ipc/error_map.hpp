#pragma once

// The one table from every error that reaches a command to the front end's error: each library's
// and service's kinds pick a code here and nowhere else; the text is the error's display text
// unless a row says otherwise. The sign-in's rows sit beside its errors (desktop/auth/error_map.hpp):
// the sign-in is built above this layer.

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

#include "app/agent/turn_error.hpp"
#include "app/llm/llm_error.hpp"
#include "app/profile_fields.hpp"
#include "app/run_service_error.hpp"
#include "core/result.hpp"
#include "browser/browser_error.hpp"
#include "core/async/join_error.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/dto/safety_records.hpp"
#include "desktop/errors/agent_call_error.hpp"
#include "desktop/errors/agent_runtime_error.hpp"
#include "desktop/errors/id_argument_error.hpp"
#include "desktop/errors/inspector_error.hpp"
#include "desktop/errors/ai_usage_error.hpp"
#include "desktop/errors/launch_error.hpp"
#include "desktop/errors/light_worker_error.hpp"
#include "desktop/errors/macro_recording_error.hpp"
#include "desktop/errors/profile_not_running_error.hpp"
#include "desktop/errors/profile_page_error.hpp"
#include "desktop/errors/profile_runtime_error.hpp"
#include "desktop/errors/store_service_error.hpp"
#include "desktop/errors/synchronizer_error.hpp"
#include "desktop/errors/system_error.hpp"
#include "desktop/errors/workflow_runs_error.hpp"
#include "grid/grid_error.hpp"
#include "storage/error.hpp"

namespace brindlecrest::app::agent::diagnose {
struct FailedRunError;
}  // namespace brindlecrest::app::agent::diagnose

namespace brindlecrest::desktop::ipc {

// `Internal` with "Task join error: " and the failure's text.
dto::AppErrorDto from_join_error(const core::async::JoinError& error);

// The code of the store's kind with its display text: missing records are `NotFound`, lease and
// uniqueness clashes `Conflict`, a bad path `InvalidInput`, everything else `Internal`.
dto::AppErrorDto from_storage_error(const storage::StorageError& error);

// The run service's error with its whole display text: a wrapped storage error keeps the code of
// the storage table; compilation, sandbox and validation failures are `InvalidInput`, capability,
// lease and state clashes `Conflict`, a missing item `NotFound`, the rest `Internal`.
dto::AppErrorDto from_service_error(const app::RunServiceError& error);

// The process manager's error with its display text: an admission denial keeps its details,
// a store error goes through the store's table, a profile already running is
// `ProfileAlreadyRunning`, one not running `Conflict`, everything else `Internal`.
dto::AppErrorDto from_grid_error(const grid::GridError& error);

// A DevTools failure with its display text: an element or target that is not there is
// `NotFound`, every other kind `Internal`.
dto::AppErrorDto from_browser_error(const browser::BrowserError& error);

// A language-model failure: "AiFailure" for the kinds the front end acts on (sign-in, usage
// limit, model, cloud service), "InvalidInput" for a bare message, "Conflict" for no balance
// or rate limiting, "Internal" for the rest.
dto::AppErrorDto from_llm_error(const app::llm::LlmError& error);

// An agent operation's failure, its display text kept: the carried run-service or model error
// by its own mapping, "InvalidInput" for a workflow the model could not produce, "Internal" for
// an unusable answer or a failed browser action, "Conflict" for the refusals and stops.
dto::AppErrorDto from_agent_error(const app::agent::AgentError& error);

// A failed run's journal that cannot be read for its failure: `NotFound` "Run '<id>' not found",
// `Conflict` "run did not fail", or the run service's own error by its mapping.
dto::AppErrorDto from_failed_run_error(const app::agent::diagnose::FailedRunError& error);

// A running profile's page out of reach, with its text: `Conflict`, `NotFound` or `Internal` as
// its kind says.
dto::AppErrorDto from_page_error(const errors::ProfilePageError& error);

// A macro service's refusal with its display text; a carried browser error keeps the code of the
// browser's table, a macro library failure is `Internal`.
dto::AppErrorDto from_macro_error(const errors::MacroRecordingError& error);

// The workflow service's refusal with the operation named before the cause; a carried run-service
// error keeps the code of that table.
dto::AppErrorDto from_workflow_runs_error(const errors::WorkflowRunsError& error);

// The agent registry's refusal: `NotFound` for a session it does not know, else `Conflict`, the
// short code kept as the text.
dto::AppErrorDto from_agent_runtime_error(const errors::AgentRuntimeError& error);

// A light worker's refusal: a full house or no worker is `Conflict`, an engine failure `Internal`.
dto::AppErrorDto from_light_worker_error(const errors::LightWorkerError& error);

// A store failure of the AI usage page: the review switch's by the store's table, the usage
// records' by the run service's ("Storage error: " before the store's text).
dto::AppErrorDto from_ai_usage_error(const errors::AiUsageError& error);

// The input synchronizer's refusal with its text, `InvalidInput`, `Conflict` or `Internal` as its
// kind says.
dto::AppErrorDto from_synchronizer_error(const errors::SynchronizerError& error);

// A one-shot agent feature's failure: a refusal of the request is `InvalidInput` with its sentence,
// a carried error goes through its own row (a failed run's journal, a model, the agent, the run
// service, a job that never ran).
dto::AppErrorDto from_agent_call_error(const errors::AgentCallError& error);

// An identifier argument that cannot name a file: `InvalidInput` with its sentence.
dto::AppErrorDto from_id_argument_error(const errors::IdArgumentError& error);

// The inspector's failure: a bad id, the page out of reach and the browser's error by their own
// rows, the application stopping `Conflict`.
dto::AppErrorDto from_inspector_error(const errors::InspectorError& error);

// The system commands' refusal or failure with its sentence, `InvalidInput`, `NotFound` or
// `Internal` as its kind says; a store error by the store's row.
dto::AppErrorDto from_system_error(const errors::SystemError& error);

// The profile or proxy services' refusal: `InvalidInput` (naming the request field when the
// refusal does) or `Conflict` with its sentence, a failure of their own `Internal`, a store
// error by the store's row with the operation named before its text.
dto::AppErrorDto from_store_service_error(const errors::StoreServiceError& error);

// A launch refused for its stored identity or proxy: `ProfileLaunchBlocked` with its details.
dto::AppErrorDto from_launch_blocked_error(const errors::LaunchBlockedError& error);

// A failed browser launch: an admission refusal keeps its code and details under the profile's
// prefix, a snapshot restore goes through its own row, anything else is `Internal` under the prefix.
dto::AppErrorDto from_launch_failed_error(const errors::LaunchFailedError& error);

// A profile's start or stop that did not go through: already running or starting by their own
// codes, the application stopping `Conflict`, a cancelled launch `Internal`, a close that failed
// by the process manager's table under "Failed to stop profile <id>: ", every carried error by its
// own row.
dto::AppErrorDto from_profile_runtime_error(const errors::ProfileRuntimeError& error);

// A step that needs a live browser on a stopped profile: `Conflict` with its sentence.
dto::AppErrorDto from_profile_not_running(const errors::ProfileNotRunningError& error);

// The safety gate's refusal: `Conflict` with its sentence.
dto::AppErrorDto from_gate_refusal(const dto::GateRefusal& refusal);

// A profile field refused: `InvalidInput` with its message, and the request field it concerns
// when the refusal names one.
dto::AppErrorDto from_refusal(const app::FieldError& error);

// A service's refusal of what it was given (a worker node, a host key, ...):
// `InvalidInput` with the refusal's message, whatever its kind.
template <class E>
  requires requires(const E& e) {
    { e.display() } -> std::convertible_to<std::string>;
  }
dto::AppErrorDto from_refusal(const E& error) {
  return dto::AppErrorDto::invalid_input(error.display());
}

// A service's answer in the front end's form, its error through `map` (one of the rows above).
template <class T, class E, class Map>
core::Result<T, dto::AppErrorDto> mapped(core::Result<T, E> result, Map&& map) {
  if (!result) return core::Err(std::forward<Map>(map)(result.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(result).value();
}

}  // namespace brindlecrest::desktop::ipc
