#include "app/agent/diagnosis_run.hpp"
#include "desktop/auth/error_map.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/services/profiles/profile_fields.hpp"
#include "desktop/services/macros/macro_recording.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace brindlecrest::desktop::ipc {
namespace {

using app::llm::LlmError;
using app::llm::UsageLimitKind;
using auth::AuthError;
using auth::BrowserOpenError;
using auth::CredentialError;
using storage::StorageError;
using StorageKind = StorageError::Kind;

TEST(StorageErrorCodes, EachKindReachesTheFrontEndWithItsCodeAndText) {
  struct Case {
    StorageError error;
    std::string_view code;
    std::string_view details;
  };
  const Case cases[] = {
      {StorageError::make(StorageKind::Database, "disk I/O error"), "Internal", "Database error: disk I/O error"},
      {StorageError::make(StorageKind::Pool, "timed out"), "Internal", "Connection pool error: timed out"},
      {StorageError::make(StorageKind::Io, "denied"), "Internal", "I/O error: denied"},
      {StorageError::make(StorageKind::Zstd, "bad frame"), "Internal",
       "Zstd compression/decompression error: bad frame"},
      {StorageError::make(StorageKind::ProfileNotFound, "p1"), "NotFound", "Profile not found: p1"},
      {StorageError::make(StorageKind::Secret, "no key"), "Internal", "Secret encryption error: no key"},
      {StorageError::make(StorageKind::SavedProxyNotFound, "x"), "NotFound", "Saved proxy not found: x"},
      {StorageError::make(StorageKind::SavedProxyConflict, "x"), "Conflict",
       "Another saved proxy (x) already uses this endpoint"},
      {StorageError::make(StorageKind::CorruptRecord, "row 3"), "Internal", "Corrupt stored record: row 3"},
      {StorageError::make(StorageKind::WorkflowNotFound, "w1"), "NotFound", "Workflow not found: w1"},
      {StorageError::make(StorageKind::SnapshotNotFound, "s1"), "NotFound", "Snapshot not found: s1"},
      {StorageError::make(StorageKind::ChunkNotFound, "ab"), "NotFound", "Chunk not found in CAS pool: ab"},
      {StorageError::checksum_mismatch("ab", "e", "a"), "Internal",
       "Checksum mismatch for chunk ab: expected e, got a"},
      {StorageError::make(StorageKind::Serialization, "eof"), "Internal", "Serialization error: eof"},
      {StorageError::make(StorageKind::InvalidPath, "../x"), "InvalidInput", "Invalid path or directory: ../x"},
      {StorageError::make(StorageKind::LeaseLost, "gen 2"), "Conflict",
       "Profile lease lost or expired (fencing rejection): gen 2"},
      {StorageError::make(StorageKind::ProfileLeaseConflict, "p1"), "Conflict",
       "Profile lease conflict: profile 'p1' is actively leased"},
      {StorageError::invalid_transition("r1", "Running", "Failed"), "Conflict",
       "Invalid state transition for run 'r1': expected 'Running', found 'Failed'"},
      {StorageError::make(StorageKind::Cancelled, "snapshot"), "Internal", "Cancelled: snapshot"},
      // No room on the disk, from the database or from a file write: a code of its own that says
      // what to do.
      {StorageError::database(storage::SqliteError{13, "database or disk is full"}), "DiskFull",
       "There is no free space left on the disk. Free some space and try again: deleting profiles you no longer "
       "need frees their browser data, and cleaning up unused data (Settings, Storage & cleanup) then frees their "
       "saved snapshots. (Database error: database or disk is full)"},
      {StorageError::database(storage::SqliteError{778, "disk I/O error", ENOSPC}), "DiskFull",
       "There is no free space left on the disk. Free some space and try again: deleting profiles you no longer "
       "need frees their browser data, and cleaning up unused data (Settings, Storage & cleanup) then frees their "
       "saved snapshots. (Database error: disk I/O error)"},
      {StorageError::io("/cas/ab", std::make_error_code(std::errc::no_space_on_device)), "DiskFull",
       "There is no free space left on the disk. Free some space and try again: deleting profiles you no longer "
       "need frees their browser data, and cleaning up unused data (Settings, Storage & cleanup) then frees their "
       "saved snapshots. (I/O error: /cas/ab: No space left on device)"},
      {StorageError::io("/cas/ab", std::make_error_code(std::errc::permission_denied)), "Internal",
       "I/O error: /cas/ab: Permission denied"},
      // A wait for the database that ran out: a code of its own that says to try again.
      {StorageError::database(storage::SqliteError::locked()), "Busy",
       "The database was busy with other changes for longer than this could wait. Nothing is wrong with it: try "
       "again in a moment. (Database error: database is locked (other changes kept it for longer than a writer "
       "waits); try again in a moment)"},
      {StorageError::pool(storage::PoolError::timeout(std::chrono::seconds(30))), "Busy",
       "The database was busy with other changes for longer than this could wait. Nothing is wrong with it: try "
       "again in a moment. (Connection pool error: timed out after 30s waiting for a free SQLite connection)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.details));
    const auto dto = from_storage_error(c.error);
    EXPECT_EQ(dto.code(), c.code);
    EXPECT_EQ(dto.message(), c.details);
  }
}

TEST(RunServiceErrorCodes, EachKindReachesTheFrontEndWithItsCodeAndWholeText) {
  using app::RunServiceError;
  struct Case {
    RunServiceError error;
    std::string_view code;
    std::string_view details;
  };
  const Case cases[] = {
      {StorageError::make(StorageKind::WorkflowNotFound, "w1"), "NotFound", "Storage error: Workflow not found: w1"},
      {StorageError::make(StorageKind::ProfileLeaseConflict, "p1"), "Conflict",
       "Storage error: Profile lease conflict: profile 'p1' is actively leased"},
      {StorageError::make(StorageKind::InvalidPath, "x"), "InvalidInput",
       "Storage error: Invalid path or directory: x"},
      {StorageError::make(StorageKind::Database, "busy"), "Internal", "Storage error: Database error: busy"},
      {RunServiceError::compilation("cycle"), "InvalidInput", "Compilation error: cycle"},
      {RunServiceError(RunServiceError::Kind::CapabilityDenied, "eval"), "Conflict", "Capability violation: eval"},
      {RunServiceError::lease_lost("gen 3"), "Conflict", "Profile lease lost or expired: gen 3"},
      {RunServiceError::invalid_transition("Running", "Failed"), "Conflict",
       "Invalid state transition: expected Running, actual Failed"},
      {RunServiceError::sandbox("bad"), "InvalidInput", "Artifact sandbox violation: bad"},
      {RunServiceError::not_found("run r1"), "NotFound", "Not found: run r1"},
      {RunServiceError::validation("empty"), "InvalidInput", "Validation error: empty"},
      {RunServiceError::task_join({core::async::JoinError::Kind::kCancelled, {}}), "Internal",
       "Background task join error: task was cancelled"},
      {RunServiceError::internal("oops"), "Internal", "Internal error: oops"},
      {StorageError::database(storage::SqliteError{13, "database or disk is full"}), "DiskFull",
       "There is no free space left on the disk. Free some space and try again: deleting profiles you no longer "
       "need frees their browser data, and cleaning up unused data (Settings, Storage & cleanup) then frees their "
       "saved snapshots. (Storage error: Database error: database or disk is full)"},
      {StorageError::database(storage::SqliteError::locked()), "Busy",
       "The database was busy with other changes for longer than this could wait. Nothing is wrong with it: try "
       "again in a moment. (Storage error: Database error: database is locked (other changes kept it for longer "
       "than a writer waits); try again in a moment)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.details));
    const auto dto = from_service_error(c.error);
    EXPECT_EQ(dto.code(), c.code);
    EXPECT_EQ(dto.message(), c.details);
  }
  // A lease conflict straight from the store has no prefix.
  EXPECT_EQ(from_storage_error(StorageError::make(StorageKind::ProfileLeaseConflict, "p1")).message(),
            "Profile lease conflict: profile 'p1' is actively leased");
}

TEST(GridErrorCodes, ARunningProfileHasItsOwnCodeAndAStoreFailureKeepsTheStoresCode) {
  struct Case {
    grid::GridError error;
    std::string_view json;
  };
  const Case cases[] = {
      {grid::GridError::already_running("p1"), R"({"code":"ProfileAlreadyRunning","details":"Profile already running: p1"})"},
      {grid::GridError::not_running("p1"), R"({"code":"Conflict","details":"Profile not running: p1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.json));
    EXPECT_EQ(from_grid_error(c.error).to_json(), c.json);
  }
  const auto missing =
      from_grid_error(grid::GridError::from_storage("p1", StorageError::make(StorageKind::ProfileNotFound, "p1")));
  EXPECT_EQ(missing.code(), "NotFound");
  EXPECT_EQ(missing.message(),
            grid::GridError::from_storage("p1", StorageError::make(StorageKind::ProfileNotFound, "p1")).display());
}

TEST(BrowserErrorCodes, AMissingTargetIsNotFoundAndEveryOtherFailureInternal) {
  using browser::BrowserError;
  EXPECT_EQ(from_browser_error(BrowserError::target_not_found("DOM node with backendNodeId 7 not found")).to_json(),
            R"({"code":"NotFound","details":"Browser target not found: DOM node with backendNodeId 7 not found"})");
  EXPECT_EQ(from_browser_error(BrowserError::timeout("Overlay.setInspectMode")).to_json(),
            R"({"code":"Internal","details":"Command timeout: Overlay.setInspectMode"})");
}

TEST(MacroErrorCodes, ACarriedBrowserOrLibraryErrorKeepsItsTextAndTheBrowsersCode) {
  using services::MacroRecordingError;
  using browser::BrowserError;
  const struct {
    MacroRecordingError error;
    const char* json;
  } cases[] = {
      {MacroRecordingError::of(BrowserError::target_not_found("no page target")),
       R"({"code":"NotFound","details":"Browser target not found: no page target"})"},
      {MacroRecordingError::of(BrowserError::timeout("Runtime.addBinding")),
       R"({"code":"Internal","details":"Command timeout: Runtime.addBinding"})"},
      {MacroRecordingError::of(app::MacroLibraryError(app::MacroLibraryError::Kind::Write, "disk full"),
                               "Recorded macro sequence could not be saved"),
       R"({"code":"Internal","details":"Recorded macro sequence could not be saved: Failed to write macro sequence file: disk full"})"},
      {MacroRecordingError{MacroRecordingError::Kind::Conflict, "Application is shutting down"},
       R"({"code":"Conflict","details":"Application is shutting down"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ipc::from_macro_error(c.error).to_json(), c.json);
  }
}

TEST(ServiceErrorCodes, EachServicesKindsReachTheFrontEndWithTheirCodeAndText) {
  using K = errors::LightWorkerError::Kind;
  const auto missing = StorageError::make(StorageKind::ProfileNotFound, "p-9");
  const struct {
    dto::AppErrorDto error;
    std::string_view code;
    std::string message;
  } cases[] = {
      {from_light_worker_error({K::LimitReached, 3, std::nullopt, "p-1"}), "Conflict",
       "Maximum active light worker limit reached (3)"},
      {from_light_worker_error({K::NotRunning, 0, std::nullopt, "p-1"}), "Conflict",
       "Light worker of profile p-1 is not running"},
      {from_light_worker_error({K::Engine, 0, engine::EngineError::http("reset"), "p-1"}), "Internal",
       "Light worker error: " + engine::EngineError::http("reset").display()},
      {from_page_error({errors::ProfilePageError::Kind::NotFound, "Failed to connect to CDP on port 9: gone"}),
       "NotFound", "Failed to connect to CDP on port 9: gone"},
      {from_agent_runtime_error({errors::AgentRuntimeError::Kind::NotFound, "agent_session_not_found"}), "NotFound",
       "agent_session_not_found"},
      {from_agent_runtime_error({errors::AgentRuntimeError::Kind::Conflict, "agent_turn_active"}), "Conflict",
       "agent_turn_active"},
      // A carried run-service error keeps its table's code; the operation goes before its text.
      {from_workflow_runs_error(errors::WorkflowRunsError::of(app::RunServiceError::not_found("run r-1"), "Stop run")),
       "NotFound", "Stop run: Not found: run r-1"},
      {from_workflow_runs_error({errors::WorkflowRunsError::Kind::Conflict, "Profile p-1 is not running", {}}),
       "Conflict", "Profile p-1 is not running"},
      // The switch is a setting (the store's words); the usage records speak as the run service.
      {from_ai_usage_error({errors::AiUsageError::Kind::Setting, missing}), "NotFound", missing.display()},
      {from_ai_usage_error({errors::AiUsageError::Kind::Usage, missing}), "NotFound",
       "Storage error: " + missing.display()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(ProfileRuntimeErrorCodes, EachCauseHasItsWireFormAndTheMessageIsTheDisplayText) {
  using E = errors::ProfileRuntimeError;
  const auto missing = StorageError::make(StorageKind::ProfileNotFound, "p-9");
  const grid::AdmissionDenied denied{grid::AdmissionDenialReason::MaximumBrowsers, 5, 2048, 12.6f};
  const auto admission = grid::GridError::admission_denied("p-1", denied);
  dto::ProfileLaunchBlockedDetails blocked;
  blocked.message = "The stored proxy cannot be used";
  const struct {
    E error;
    std::string json;  // empty: only the code is checked
    std::string_view code;
  } cases[] = {
      {{E::AlreadyRunning{"p-1"}}, R"({"code":"ProfileAlreadyRunning","details":"Profile already running: p-1"})", ""},
      {{E::AlreadyStarting{"p-1"}}, R"({"code":"ProfileAlreadyStarting","details":"Profile 'p-1' is already starting"})",
       ""},
      {E::cancelled(), R"({"code":"Internal","details":"Application shutting down or user cancelled launch"})", ""},
      {{E::ShuttingDown{}}, R"({"code":"Conflict","details":"Application is shutting down"})", ""},
      {{missing}, "", "NotFound"},
      {{core::async::JoinError{core::async::JoinError::Kind::kCancelled, {}}},
       R"({"code":"Internal","details":"Task join error: task was cancelled"})", ""},
      {{errors::LaunchBlockedError{blocked}}, dto::AppErrorDto::profile_launch_blocked(blocked).to_json(), ""},
      {{errors::LaunchFailedError{"p-1", admission}}, "", "AdmissionDenied"},
      {{errors::LightWorkerError{errors::LightWorkerError::Kind::LimitReached, 3, std::nullopt, "p-1"}},
       R"x({"code":"Conflict","details":"Maximum active light worker limit reached (3)"})x", ""},
      {{E::StopFailed{"p-1", grid::GridError::not_running("p-1")}},
       R"({"code":"Conflict","details":"Failed to stop profile p-1: Profile not running: p-1"})", ""},
      // The close's own code survives under the stop's prefix.
      {{E::StopFailed{"p-1", admission}}, "", "AdmissionDenied"},
  };
  for (const auto& c : cases) {
    const auto wire = from_profile_runtime_error(c.error);
    SCOPED_TRACE(wire.to_json());
    if (!c.json.empty()) {
      EXPECT_EQ(wire.to_json(), c.json);
    }
    if (!c.code.empty()) {
      EXPECT_EQ(wire.code(), c.code);
    }
    EXPECT_EQ(wire.message(), c.error.display());
  }
}

TEST(AgentCallErrorCodes, EachCauseKeepsItsOwnRowAndTheTextPeopleReadIsTheMessage) {
  using errors::AgentCallError;
  using app::RunServiceError;
  using FailedRunError = app::agent::diagnose::FailedRunError;
  const struct {
    AgentCallError error;
    std::string_view code;
    std::string_view message;
  } cases[] = {
      {AgentCallError::refusal("Describe the workflow you want first."), "InvalidInput",
       "Describe the workflow you want first."},
      {AgentCallError{RunServiceError::sandbox("bad id")}, "InvalidInput", "Artifact sandbox violation: bad id"},
      {AgentCallError::of(FailedRunError{FailedRunError::Kind::NotFound, "Run 'r-1' not found", {}}), "NotFound",
       "Run 'r-1' not found"},
      {AgentCallError::of(FailedRunError{FailedRunError::Kind::NotFailed, "run did not fail", {}}), "Conflict",
       "run did not fail"},
      {AgentCallError::of(core::async::JoinError{core::async::JoinError::Kind::kCancelled, {}}), "Internal",
       "Task join error: task was cancelled"},
      // An agent error carrying the run service's speaks as the run service.
      {AgentCallError{app::agent::AgentError::from_run(RunServiceError::not_found("run r-2"))}, "NotFound",
       "Not found: run r-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const dto::AppErrorDto mapped = from_agent_call_error(c.error);
    EXPECT_EQ(mapped.code(), c.code);
    EXPECT_EQ(mapped.message(), c.message);
    EXPECT_EQ(c.error.display(), c.message);
  }
}

TEST(FieldErrorCode, ARefusedFieldIsInvalidInputWithItsRulesMessage) {
  const auto refused = services::check_text("Notes", "a\x01", 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, services::FieldError::Kind::ControlCharacters);
  EXPECT_EQ(from_refusal(refused.error()).to_json(),
            R"({"code":"InvalidInput","details":"Notes must not contain control characters"})");
  EXPECT_EQ(services::screen_size("10x10").error().display(),
            "Invalid screen resolution '10x10': each side must be from 320 to 16384");
  // A rule that knows its request field says which, beside the text.
  EXPECT_EQ(from_refusal(services::profile_name(" ").error()).to_json(),
            R"({"code":"InvalidInput","details":"Profile name cannot be empty","field":"name"})");
}

TEST(FailedRunErrorCode, AnUnknownRunIsNotFoundOneThatDidNotFailAConflictTheRestByTheRunService) {
  using Kind = app::agent::diagnose::FailedRunError::Kind;
  struct Case {
    app::agent::diagnose::FailedRunError error;
    const char* json;
  } const cases[] = {
      {{Kind::NotFound, "Run 'r' not found", {}}, R"({"code":"NotFound","details":"Run 'r' not found"})"},
      {{Kind::NotFailed, "run did not fail", {}}, R"({"code":"Conflict","details":"run did not fail"})"},
      {{Kind::RunService, "", app::RunServiceError::sandbox("Invalid run_id '..'")},
       R"({"code":"InvalidInput","details":"Artifact sandbox violation: Invalid run_id '..'"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(from_failed_run_error(c.error).to_json(), c.json);
  }
}

TEST(JoinErrorCode, AFailedTaskIsAnInternalErrorNamingTheFailure) {
  const auto dto = from_join_error({core::async::JoinError::Kind::kPanicked, "boom"});
  EXPECT_EQ(dto.to_json(), R"({"code":"Internal","details":"Task join error: task panicked: boom"})");
  EXPECT_EQ(from_join_error({core::async::JoinError::Kind::kCancelled, {}}).message(),
            "Task join error: task was cancelled");
}

TEST(LlmErrorCodes, LanguageModelFailuresMapToTheirCodes) {
  struct Case {
    LlmError error;
    const char* json;
  } cases[] = {
      {LlmError::usage_limit_reached("today's limit", {UsageLimitKind::DailyTokens, 200000}),
       R"({"code":"AiFailure","details":{"kind":"usage_limit","message":"AI usage limit reached: today's limit",)"
       R"("usage_limit":{"kind":"daily_tokens","limit":200000}}})"},
      {LlmError::not_ready("no key"),
       R"({"code":"AiFailure","details":{"kind":"authentication","message":"AI provider is not ready: no key",)"
       R"("usage_limit":null}})"},
      {LlmError::authentication(401),
       R"({"code":"AiFailure","details":{"kind":"authentication",)"
       R"j("message":"The AI provider rejected the API key (HTTP 401)","usage_limit":null}})j"},
      {LlmError::cloud(app::llm::CloudErrorCode::Unauthorized),
       R"({"code":"AiFailure","details":{"kind":"brindlecrest_cloud","message":"brindlecrest_cloud:unauthorized",)"
       R"("usage_limit":null}})"},
      {LlmError::rejected(404, "model_not_found"),
       R"({"code":"AiFailure","details":{"kind":"model_not_found",)"
       R"j("message":"The AI provider rejected the request (HTTP 404): model_not_found","usage_limit":null}})j"},
      {LlmError::rejected(403, ""),
       R"({"code":"AiFailure","details":{"kind":"authentication",)"
       R"j("message":"The AI provider rejected the request (HTTP 403): ","usage_limit":null}})j"},
      {LlmError::other("Provider id is required"), R"({"code":"InvalidInput","details":"Provider id is required"})"},
      {LlmError::provider_quota("top up"),
       R"({"code":"Conflict","details":"The AI provider account has no balance left: top up"})"},
      {LlmError::rate_limited("wait"),
       R"({"code":"Conflict","details":"The AI provider is rate limiting requests: wait"})"},
      // A status that the quota or rate classes name is neither when it comes as a rejection.
      {LlmError::rejected(402, "pay"),
       R"j({"code":"Internal","details":"The AI provider rejected the request (HTTP 402): pay"})j"},
      {LlmError::rejected(429, "slow"),
       R"j({"code":"Internal","details":"The AI provider rejected the request (HTTP 429): slow"})j"},
      {LlmError::failed(503, "down"), R"j({"code":"Internal","details":"The AI provider failed (HTTP 503): down"})j"},
      {LlmError::network("timed out"), R"({"code":"Internal","details":"Could not reach the AI provider: timed out"})"},
      {LlmError::unreadable_response("Brindlecrest Cloud returned invalid usage data"),
       R"({"code":"Internal","details":"The AI provider returned a response that could not be read: )"
       R"(Brindlecrest Cloud returned invalid usage data"})"},
      {LlmError::empty_answer(), R"({"code":"Internal","details":"The AI provider returned an empty answer"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.display());
    EXPECT_EQ(from_llm_error(c.error).to_json(), c.json);
  }
}

TEST(AgentErrorCodes, EachKindKeepsItsTextAndTheCarriedErrorsCode) {
  using app::agent::AgentError;
  struct Case {
    AgentError error;
    const char* json;
  } cases[] = {
      {AgentError::invalid_workflow({"the workflow needs a name", "step 1 (click): needs a CSS selector"}),
       R"({"code":"InvalidInput","details":"The AI could not produce a valid workflow: the workflow needs a name; )"
       R"(step 1 (click): needs a CSS selector"})"},
      {AgentError::bad_answer("an empty question"),
       R"({"code":"Internal","details":"The AI answered in a form that could not be used: an empty question"})"},
      {AgentError::from_run(app::RunServiceError::validation("Synthesized workflow failed validation: no start")),
       R"({"code":"InvalidInput","details":"Validation error: Synthesized workflow failed validation: no start"})"},
      {AgentError::from_llm(LlmError::rate_limited("wait")),
       R"({"code":"Conflict","details":"The AI provider is rate limiting requests: wait"})"},
      {AgentError::browser("gone"), R"({"code":"Internal","details":"Browser action failed: gone"})"},
      {AgentError::turn_stopped(), R"({"code":"Conflict","details":"The current agent turn was stopped"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.display());
    EXPECT_EQ(from_agent_error(c.error).to_json(), c.json);
  }
}

TEST(AuthErrorTable, EachKindHasItsTextAndFrontEndError) {
  struct Case {
    AuthError error;
    std::string display;
    dto::AppErrorDto app;
  } cases[] = {
      {{AuthError::Kind::LocalListener, "x"},
       "Local listener error: x",
       dto::AppErrorDto::internal("Authentication callback failed")},
      {AuthError::secure_storage(CredentialError::invalid_format()), "Secure storage error: Invalid credential format",
       dto::AppErrorDto::internal("Secure authentication storage failed")},
      {{AuthError::Kind::BrowserLaunch, "x"},
       "Browser launch failed: x",
       dto::AppErrorDto::internal("Failed to open system browser")},
      {AuthError::code_exchange_rejected("x"), "Authorization code exchange rejected: x",
       dto::AppErrorDto::invalid_input("Authorization code exchange was rejected")},
      {AuthError::portal_unavailable(), "Brindlecrest Portal is unavailable or returned a server error",
       dto::AppErrorDto::internal("Brindlecrest Portal is unavailable or returned a server error")},
      {AuthError::session_expired(), "Desktop session expired or revoked",
       dto::AppErrorDto::invalid_input("Desktop session expired or revoked")},
      {AuthError::network("x"), "Network offline or connection failed: x",
       dto::AppErrorDto::internal("Network offline or connection failed during authentication")},
      {{AuthError::Kind::Cancelled},
       "Login operation cancelled",
       dto::AppErrorDto::conflict("Login operation cancelled")},
      {{AuthError::Kind::AlreadyInProgress},
       "Login already in progress",
       dto::AppErrorDto::conflict("Login already in progress")},
      {AuthError::internal("x"), "Internal error: x", dto::AppErrorDto::internal("Internal authentication error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(from_auth_error(c.error), c.app);
  }
}

TEST(BrowserOpenErrorCode, TheSignInPageNotOpeningIsInternalWithTheReason) {
  struct Case {
    BrowserOpenError error;
    std::string details;
  } cases[] = {
      {BrowserOpenError::of(platform::PlatformError::process_execution("xdg-open: not found")),
       "Failed to open system browser: Process execution failed: xdg-open: not found"},
      {BrowserOpenError::exited(platform::ExitStatus{.code = 2, .signal = std::nullopt}),
       "Failed to open system browser: xdg-open could not open the address (exit code: 2)"},
      {BrowserOpenError::exited(platform::ExitStatus{.code = std::nullopt, .signal = 9}),
       "Failed to open system browser: xdg-open could not open the address (signal: 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.details);
    EXPECT_EQ(from_browser_open_error(c.error), dto::AppErrorDto::internal(c.details));
  }
}

}  // namespace
}  // namespace brindlecrest::desktop::ipc
