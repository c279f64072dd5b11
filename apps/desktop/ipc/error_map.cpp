/*
 * Converts the errors of the storage, run, browser, grid, model and desktop layers into the front
 * end's AppErrorDto. Each function picks a code from the error's kind, and functions for wrapping
 * errors call the one for the error they carry, so a nested cause keeps its code on the way up.
 * Where the outer text should be shown, with_message replaces the inner text afterwards. In the
 * switches, a kind that only breaks is answered by the return after the switch. The functions keep
 * no state and can be called in any order.
 */
#include "desktop/ipc/error_map.hpp"

#include "app/agent/diagnosis_run.hpp"
#include "desktop/errors/texts.hpp"

namespace brindlecrest::desktop::ipc {

namespace {
using app::agent::AgentTurnErrorKind;
using LlmKind = app::llm::LlmError::Kind;
}  // namespace

dto::AppErrorDto from_join_error(const core::async::JoinError& error) {
  return dto::AppErrorDto::internal(std::string(errors::kTaskJoinError) + error.display());
}

dto::AppErrorDto from_storage_error(const storage::StorageError& error) {
  using K = storage::StorageError::Kind;
  std::string text = error.display();
  // Both conditions are tested before the kind, because the switch would fold them into a broader
  // code: a Database error that reports busy would otherwise come out as Internal.
  if (error.no_space()) return dto::AppErrorDto::disk_full(text);
  if (error.busy()) return dto::AppErrorDto::busy(text);
  switch (error.kind) {
    case K::ProfileNotFound:
    case K::SavedProxyNotFound:
    case K::WorkflowNotFound:
    case K::SnapshotNotFound:
    case K::ChunkNotFound:
    case K::DanglingActiveSnapshot: return dto::AppErrorDto::not_found(std::move(text));
    case K::SavedProxyConflict:
    case K::LeaseLost:
    case K::ProfileLeaseConflict:
    case K::InvalidStateTransition: return dto::AppErrorDto::conflict(std::move(text));
    case K::InvalidPath: return dto::AppErrorDto::invalid_input(std::move(text));
    case K::WorkflowChanged: return dto::AppErrorDto::workflow_changed(std::move(text));
    case K::Database:
    case K::Pool:
    case K::Io:
    case K::Zstd:
    case K::Secret:
    case K::CorruptRecord:
    case K::ChecksumMismatch:
    case K::Serialization:
    // These kinds share the Internal answer below. They are listed instead of covered by a default
    // label, so a compiler that checks enum switches can point out a newly added kind.
    case K::Cancelled: break;
  }
  return dto::AppErrorDto::internal(std::move(text));
}

dto::AppErrorDto from_service_error(const app::RunServiceError& error) {
  using K = app::RunServiceError::Kind;
  std::string text = error.display();
  switch (error.kind) {
    // The storage table chooses the code and this error's longer text then replaces the message. A
    // wrapped ProfileNotFound therefore stays NotFound but reads as the run service words it.
    case K::Storage: return from_storage_error(error.storage).with_message(std::move(text));
    case K::Compilation:
    case K::ArtifactSandboxViolation:
    case K::Validation: return dto::AppErrorDto::invalid_input(std::move(text));
    case K::CapabilityDenied:
    case K::LeaseLost:
    case K::InvalidStateTransition: return dto::AppErrorDto::conflict(std::move(text));
    case K::NotFound: return dto::AppErrorDto::not_found(std::move(text));
    case K::TaskJoin:
    case K::Internal: break;
  }
  return dto::AppErrorDto::internal(std::move(text));
}

dto::AppErrorDto from_browser_error(const browser::BrowserError& error) {
  // Compares the one kind that has its own code; a kind added later becomes Internal without any
  // change here.
  if (error.kind() == browser::BrowserError::Kind::TargetNotFound) return dto::AppErrorDto::not_found(error.display());
  return dto::AppErrorDto::internal(error.display());
}

dto::AppErrorDto from_grid_error(const grid::GridError& error) {
  using K = grid::GridError::Kind;
  std::string text = error.display();
  // A restore or save of the profile's data that found no room, whatever step it failed at.
  if (error.storage && error.storage->no_space()) return dto::AppErrorDto::disk_full(text);
  // Like the check above, this comes before the kind: a SnapshotRestore error that carries a busy
  // store answers Busy, while one without a storage error falls through to Internal.
  if (error.storage && error.storage->busy()) return dto::AppErrorDto::busy(text);
  switch (error.kind) {
    case K::Admission: {
      const auto& d = error.admission;
      dto::AdmissionDeniedDetails details;
      // Translates the grid's reason into the front end's own enum. The browser limit is filled in
      // only for MaximumBrowsers, the one reason it explains.
      switch (d.reason) {
        case grid::AdmissionDenialReason::ResourceSaturation:
          details.kind = dto::AdmissionDeniedKind::ResourceSaturation;
          break;
        case grid::AdmissionDenialReason::MaximumBrowsers:
          details.kind = dto::AdmissionDeniedKind::MaximumBrowsers;
          details.max_active_browsers = d.max_active_browsers;
          break;
        case grid::AdmissionDenialReason::TelemetryUnavailable:
          details.kind = dto::AdmissionDeniedKind::TelemetryUnavailable;
          break;
      }
      // The memory and CPU readings are copied for all three reasons, so the front end can receive
      // them with a browser-limit denial too.
      details.available_ram_mb = d.available_ram_mb;
      details.cpu_percent = dto::AdmissionDeniedDetails::round_cpu_percent(d.cpu_percent);
      details.message = std::move(text);
      return dto::AppErrorDto::admission_denied(std::move(details));
    }
    case K::Storage:
      // The carried storage error is optional. Without one, the break leads to Internal with the
      // grid's own text, and since the text is moved only inside the taken branch, it is still
      // intact there.
      if (error.storage) return from_storage_error(*error.storage).with_message(std::move(text));
      break;
    case K::ProfileAlreadyRunning: return dto::AppErrorDto::profile_already_running(std::move(text));
    case K::ProfileNotRunning: return dto::AppErrorDto::conflict(std::move(text));
    case K::Process:
    case K::Browser:
    case K::SnapshotRestore:
    case K::UnsavedSessionKept:
    case K::Cancelled: break;
  }
  return dto::AppErrorDto::internal(std::move(text));
}

// Classifies in two passes. The first uses the turn error kind, shared with agent turns, and
// returns AiFailure for four of its values; the second looks at the model error's own kind for
// whatever is left. The order matters, since an error matching the first pass must not be reduced
// to a plain code by the second.
dto::AppErrorDto from_llm_error(const app::llm::LlmError& error) {
  std::string message = error.display();
  const AgentTurnErrorKind kind = app::agent::turn_error_kind_of(error);
  switch (kind) {
    case AgentTurnErrorKind::Authentication:
    case AgentTurnErrorKind::UsageLimit:
    case AgentTurnErrorKind::ModelNotFound:
    case AgentTurnErrorKind::BrindlecrestCloud: {
      dto::AiFailureDetails details{kind, std::move(message), std::nullopt};
      // The outer switch works on the derived kind, so the error's own kind is tested again before
      // its limit details are read. Otherwise usage_limit stays empty.
      if (error.kind == LlmKind::UsageLimit) details.usage_limit = error.usage_limit;
      return dto::AppErrorDto::ai_failure(std::move(details));
    }
    default: break;
  }
  // The message is still usable here, because the only earlier move sits in a branch that returns.
  switch (error.kind) {
    case LlmKind::Other: return dto::AppErrorDto::invalid_input(std::move(message));
    case LlmKind::ProviderQuota:
    case LlmKind::RateLimited: return dto::AppErrorDto::conflict(std::move(message));
    default: return dto::AppErrorDto::internal(std::move(message));
  }
}

// For a FieldError, overload resolution prefers this plain function to the template of the same
// name in the header, which would drop the field key. An empty key means that no field is named in
// the answer.
dto::AppErrorDto from_refusal(const app::FieldError& error) {
  auto out = dto::AppErrorDto::invalid_input(error.display());
  if (!error.key.empty()) return std::move(out).with_field(error.key);
  return out;
}

dto::AppErrorDto from_failed_run_error(const app::agent::diagnose::FailedRunError& error) {
  using Kind = app::agent::diagnose::FailedRunError::Kind;
  switch (error.kind) {
    case Kind::NotFound: return dto::AppErrorDto::not_found(error.text);
    case Kind::NotFailed: return dto::AppErrorDto::conflict(error.text);
    case Kind::RunService: break;
  }
  // The carried run error is read only for the RunService kind; the other two kinds return with
  // their own text first.
  return from_service_error(error.run);
}

dto::AppErrorDto from_id_argument_error(const errors::IdArgumentError& error) {
  return dto::AppErrorDto::invalid_input(error.display());
}

dto::AppErrorDto from_inspector_error(const errors::InspectorError& error) {
  return std::visit(
      [&error](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        // Each branch is compiled only for its own cause type. A type added to the variant without
        // a branch reaches the static_assert and stops the build, so a new cause cannot slip into
        // the Conflict answer. That last branch takes its text from the whole error, which is why
        // the lambda captures it.
        if constexpr (std::is_same_v<E, errors::IdArgumentError>) return from_id_argument_error(e);
        else if constexpr (std::is_same_v<E, errors::ProfilePageError>) return from_page_error(e);
        else if constexpr (std::is_same_v<E, browser::BrowserError>) return from_browser_error(e);
        else {
          static_assert(std::is_same_v<E, errors::InspectorError::ShuttingDown>, "every cause has its row");
          return dto::AppErrorDto::conflict(error.display());
        }
      },
      error.cause);
}

dto::AppErrorDto from_system_error(const errors::SystemError& error) {
  using K = errors::SystemError::Kind;
  // A carried storage error decides before the kind does, and its own text is kept. The Storage
  // kind in the switch is reached only when no such error is present, and then gives Internal.
  if (error.storage) return from_storage_error(*error.storage);
  switch (error.kind) {
    case K::InvalidInput: return dto::AppErrorDto::invalid_input(error.text);
    case K::NotFound: return dto::AppErrorDto::not_found(error.text);
    case K::Internal:
    case K::Storage: break;
  }
  return dto::AppErrorDto::internal(error.text);
}

dto::AppErrorDto from_store_service_error(const errors::StoreServiceError& error) {
  using K = errors::StoreServiceError::Kind;
  // Returns before the field is looked at, so a store failure never names a request field. Its
  // message is the full display text, while the other branches use only the refusal's text.
  if (error.storage) return from_storage_error(*error.storage).with_message(error.display());
  dto::AppErrorDto out = dto::AppErrorDto::internal(error.text);
  switch (error.kind) {
    case K::InvalidInput: out = dto::AppErrorDto::invalid_input(error.text); break;
    case K::Conflict: out = dto::AppErrorDto::conflict(error.text); break;
    case K::Internal:
    case K::Storage: break;
  }
  // The field is added after the kind has been chosen, so a Conflict can point at a request field
  // just as an InvalidInput can.
  if (!error.field.empty()) return std::move(out).with_field(error.field);
  return out;
}

dto::AppErrorDto from_launch_blocked_error(const errors::LaunchBlockedError& error) {
  return dto::AppErrorDto::profile_launch_blocked(error.details);
}

dto::AppErrorDto from_launch_failed_error(const errors::LaunchFailedError& failed) {
  using K = grid::GridError::Kind;
  // The grid row builds the admission details first, and then the prefix is put before its
  // message: prefix P and message M become "P: M". Code and details stay as the grid row set them.
  if (failed.error.kind == K::Admission) {
    dto::AppErrorDto converted = from_grid_error(failed.error);
    return converted.with_message(failed.prefix() + ": " + converted.message());
  }
  // Goes through the grid row unprefixed, so a restore that ran out of space answers DiskFull. The
  // final return below does not consult the grid table and gives Internal for the remaining kinds.
  if (failed.error.kind == K::SnapshotRestore) return from_grid_error(failed.error);
  return dto::AppErrorDto::internal(failed.display());
}

// Causes that are errors in their own right go to their own functions and keep those texts. The
// plain states take the text of the whole error instead.
dto::AppErrorDto from_profile_runtime_error(const errors::ProfileRuntimeError& error) {
  using E = errors::ProfileRuntimeError;
  return std::visit(
      [&error](const auto& e) {
        using C = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<C, E::AlreadyRunning>) return dto::AppErrorDto::profile_already_running(error.display());
        else if constexpr (std::is_same_v<C, E::AlreadyStarting>)
          return dto::AppErrorDto::profile_already_starting(error.display());
        else if constexpr (std::is_same_v<C, E::Cancelled>) return dto::AppErrorDto::internal(error.display());
        else if constexpr (std::is_same_v<C, E::ShuttingDown>) return dto::AppErrorDto::conflict(error.display());
        else if constexpr (std::is_same_v<C, storage::StorageError>) return from_storage_error(e);
        else if constexpr (std::is_same_v<C, core::async::JoinError>) return from_join_error(e);
        else if constexpr (std::is_same_v<C, errors::LaunchBlockedError>) return from_launch_blocked_error(e);
        else if constexpr (std::is_same_v<C, errors::LaunchFailedError>) return from_launch_failed_error(e);
        else if constexpr (std::is_same_v<C, errors::LightWorkerError>) return from_light_worker_error(e);
        else {
          static_assert(std::is_same_v<C, E::StopFailed>, "every cause has its row");
          // The grid table picks the code from the inner error, and the outer text then replaces
          // the message. A stop that fails with ProfileNotRunning is thus a Conflict worded as a
          // failed stop.
          return from_grid_error(e.error).with_message(error.display());
        }
      },
      error.cause);
}

dto::AppErrorDto from_profile_not_running(const errors::ProfileNotRunningError& error) {
  return dto::AppErrorDto::conflict(error.display());
}

dto::AppErrorDto from_gate_refusal(const dto::GateRefusal& refusal) {
  return dto::AppErrorDto::conflict(refusal.display());
}

dto::AppErrorDto from_agent_error(const app::agent::AgentError& error) {
  using K = app::agent::AgentError::Kind;
  switch (error.kind) {
    case K::Run:
      // The carried error is optional here and in the model case below. If it is absent, the kind
      // alone is not enough to choose a code, and the answer is Internal with the agent error's
      // text.
      if (error.run) return from_service_error(*error.run);
      break;
    case K::Llm:
      if (error.llm) return from_llm_error(*error.llm);
      break;
    case K::InvalidWorkflow: return dto::AppErrorDto::invalid_input(error.display());
    case K::BadAnswer:
    case K::Browser: break;
    case K::NotAllowed:
    case K::Cancelled:
    case K::TurnStopped:
    case K::ProfileStopped:
    case K::PageClosed: return dto::AppErrorDto::conflict(error.display());
  }
  return dto::AppErrorDto::internal(error.display());
}

dto::AppErrorDto from_page_error(const errors::ProfilePageError& error) {
  using K = errors::ProfilePageError::Kind;
  switch (error.kind) {
    case K::Conflict: return dto::AppErrorDto::conflict(error.text);
    case K::NotFound: return dto::AppErrorDto::not_found(error.text);
    case K::Internal: break;
  }
  return dto::AppErrorDto::internal(error.text);
}

dto::AppErrorDto from_macro_error(const errors::MacroRecordingError& error) {
  using K = errors::MacroRecordingError::Kind;
  std::string text = error.display();
  switch (error.kind) {
    case K::InvalidInput: return dto::AppErrorDto::invalid_input(std::move(text));
    case K::NotFound: return dto::AppErrorDto::not_found(std::move(text));
    case K::Conflict: return dto::AppErrorDto::conflict(std::move(text));
    case K::Browser:
      // Takes only the code from the browser table, so a missing target stays NotFound while the
      // message remains the macro error's text.
      if (error.browser) return from_browser_error(*error.browser).with_message(std::move(text));
      break;
    case K::Library:
      // Running out of space is the only library failure with its own code; others, a busy store
      // included, end as Internal.
      if (error.library && error.library->no_space()) return dto::AppErrorDto::disk_full(text);
      break;
    case K::Internal: break;
  }
  return dto::AppErrorDto::internal(std::move(text));
}

dto::AppErrorDto from_workflow_runs_error(const errors::WorkflowRunsError& error) {
  using K = errors::WorkflowRunsError::Kind;
  std::string text = error.display();
  // Tested before the kind, so a carried service error decides the code whatever kind is set. The
  // text is moved only when this returns, which leaves it valid for the switch.
  if (error.service) return from_service_error(*error.service).with_message(std::move(text));
  switch (error.kind) {
    case K::InvalidInput: return dto::AppErrorDto::invalid_input(std::move(text));
    case K::NotFound: return dto::AppErrorDto::not_found(std::move(text));
    case K::Conflict: return dto::AppErrorDto::conflict(std::move(text));
    case K::Internal:
    case K::Service: break;
  }
  return dto::AppErrorDto::internal(std::move(text));
}

dto::AppErrorDto from_agent_runtime_error(const errors::AgentRuntimeError& error) {
  using K = errors::AgentRuntimeError::Kind;
  switch (error.kind) {
    case K::NotFound: return dto::AppErrorDto::not_found(error.text);
    case K::Conflict: break;
  }
  return dto::AppErrorDto::conflict(error.text);
}

dto::AppErrorDto from_ai_usage_error(const errors::AiUsageError& error) {
  using K = errors::AiUsageError::Kind;
  switch (error.kind) {
    // Wrapping the storage error in a run service error changes the wording, not the code: that
    // table passes it on to the storage table. A busy store is therefore Busy for both kinds, with
    // different messages.
    case K::Usage: return from_service_error(app::RunServiceError(error.storage));
    case K::Setting: break;
  }
  return from_storage_error(error.storage);
}

dto::AppErrorDto from_synchronizer_error(const errors::SynchronizerError& error) {
  using K = errors::SynchronizerError::Kind;
  switch (error.kind) {
    case K::InvalidInput: return dto::AppErrorDto::invalid_input(error.text);
    case K::Conflict: return dto::AppErrorDto::conflict(error.text);
    case K::Internal: break;
  }
  return dto::AppErrorDto::internal(error.text);
}

dto::AppErrorDto from_agent_call_error(const errors::AgentCallError& error) {
  using Refusal = errors::AgentCallError::Refusal;
  return std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        // A refusal carries its own sentence and has no table to go to, so it is answered here.
        // The other causes are passed on whole, and the static_assert in the last branch makes a
        // new cause type fail to compile until it gets a branch.
        if constexpr (std::is_same_v<E, Refusal>) return dto::AppErrorDto::invalid_input(e.text);
        else if constexpr (std::is_same_v<E, app::llm::LlmError>) return from_llm_error(e);
        else if constexpr (std::is_same_v<E, app::agent::AgentError>) return from_agent_error(e);
        else if constexpr (std::is_same_v<E, app::RunServiceError>) return from_service_error(e);
        else if constexpr (std::is_same_v<E, app::agent::diagnose::FailedRunError>) return from_failed_run_error(e);
        else {
          static_assert(std::is_same_v<E, core::async::JoinError>, "every cause has its row");
          return from_join_error(e);
        }
      },
      error.cause);
}

dto::AppErrorDto from_light_worker_error(const errors::LightWorkerError& error) {
  using K = errors::LightWorkerError::Kind;
  switch (error.kind) {
    case K::LimitReached:
    case K::NotRunning: return dto::AppErrorDto::conflict(error.display());
    case K::Engine: break;
  }
  return dto::AppErrorDto::internal(error.display());
}

}  // namespace brindlecrest::desktop::ipc
