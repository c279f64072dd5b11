// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available. Recording,
// the library and playback run in their services, built once with the application.
#include "desktop/commands/macro_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "browser/cdp/page.hpp"
#include "browser/macro/macro_quality.hpp"
#include "browser/macro/macro_to_workflow.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/dto/run_records.hpp"
#include "desktop/commands/helpers.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/services/macros/macro_playback.hpp"
#include "desktop/services/macros/macro_recording.hpp"
#include "desktop/services/macros/macro_sequences.hpp"
#include "proto/macro.hpp"
#include "proto/macro_result.hpp"
#include "proto/macro_step.hpp"
#include "proto/record_tables.hpp"
#include "proto/record_tables_macro.hpp"
#include "proto/selector.hpp"
#include "proto/target.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;

template <class T>
using Task = boost::asio::awaitable<ipc::CommandResult<T>>;

// What a recording needs of the application, with the calling shell carrying its events.
services::MacroRecordingDeps recording_deps(const ipc::CommandContext& ctx) {
  services::MacroRecordingDeps deps = *services_of(ctx).macro_recording;
  deps.emit = events_of(ctx);
  return deps;
}

template <class T>
ipc::CommandResult<T> reply(services::MacroRecordingResult<T> r) {
  if (!r) return core::Err(ipc::from_macro_error(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(r).value();
}

struct StartMacroRecording {
  static constexpr std::string_view name = "start_macro_recording";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string profile_id) {
    auto recordings = services_of(ctx).macro_recordings;
    const auto deps = recording_deps(ctx);
    auto started = co_await recordings->start(deps, std::move(profile_id));
    if (!started) co_return core::Err(ipc::from_macro_error(started.error()));
    co_return true;
  }
};

struct StopMacroRecording {
  static constexpr std::string_view name = "stop_macro_recording";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = proto::MacroSequence;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string profile_id) {
    auto recordings = services_of(ctx).macro_recordings;
    const auto deps = recording_deps(ctx);
    co_return reply(co_await recordings->stop(deps, std::move(profile_id)));
  }
};

struct CancelMacroRecording {
  static constexpr std::string_view name = "cancel_macro_recording";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string profile_id) {
    auto recordings = services_of(ctx).macro_recordings;
    const auto deps = recording_deps(ctx);
    co_return reply(co_await recordings->cancel(deps, std::move(profile_id)));
  }
};

struct GetRecorderStatus {
  static constexpr std::string_view name = "get_recorder_status";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::string>;
  using Reply = dto::RecorderStatus;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string profile_id) {
    co_return reply(services_of(ctx).macro_recordings->status(profile_id));
  }
};

struct ExecuteMacroStep {
  static constexpr std::string_view name = "execute_macro_step";
  static constexpr std::array<std::string_view, 2> keys = {"profileId", "action"};
  using Args = std::tuple<std::string, proto::MacroStepInput>;
  using Reply = proto::MacroStepResult;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string profile_id, proto::MacroStepInput action) {
    auto playback = services_of(ctx).macro_playback;
    auto running = playback->run_step(std::move(profile_id), std::move(action));
    co_return reply(co_await std::move(running));
  }
};

struct ExecuteMacroSequence {
  static constexpr std::string_view name = "execute_macro_sequence";
  static constexpr std::array<std::string_view, 2> keys = {"profileId", "sequence"};
  using Args = std::tuple<std::string, proto::MacroSequence>;
  using Reply = proto::MacroExecutionReport;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string profile_id, proto::MacroSequence sequence) {
    auto playback = services_of(ctx).macro_playback;
    auto running = playback->run_sequence(std::move(profile_id), std::move(sequence), events_of(ctx));
    co_return reply(co_await std::move(running));
  }
};

struct PauseMacroSequence {
  static constexpr std::string_view name = "pause_macro_sequence";
  // Without a profile: every run of the sequence.
  static constexpr std::array<std::string_view, 2> keys = {"sequenceId", "profileId"};
  using Args = std::tuple<std::string, std::optional<std::string>>;
  using Reply = bool;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string sequence_id,
                         std::optional<std::string> profile_id) {
    co_return reply(services_of(ctx).macro_playback->pause(sequence_id, profile_id));
  }
};

struct ResumeMacroSequence {
  static constexpr std::string_view name = "resume_macro_sequence";
  // Without a profile: every run of the sequence.
  static constexpr std::array<std::string_view, 2> keys = {"sequenceId", "profileId"};
  using Args = std::tuple<std::string, std::optional<std::string>>;
  using Reply = bool;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string sequence_id,
                         std::optional<std::string> profile_id) {
    co_return reply(services_of(ctx).macro_playback->resume(sequence_id, profile_id));
  }
};

struct StopMacroSequence {
  static constexpr std::string_view name = "stop_macro_sequence";
  // Without a profile: every run of the sequence.
  static constexpr std::array<std::string_view, 2> keys = {"sequenceId", "profileId"};
  using Args = std::tuple<std::string, std::optional<std::string>>;
  using Reply = bool;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string sequence_id,
                         std::optional<std::string> profile_id) {
    co_return reply(services_of(ctx).macro_playback->stop(sequence_id, profile_id));
  }
};

struct SaveMacroSequence {
  static constexpr std::string_view name = "save_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequence"};
  using Args = std::tuple<proto::MacroSequence>;
  using Reply = std::string;
  static Task<Reply> run(const ipc::CommandContext& ctx, proto::MacroSequence sequence) {
    auto sequences = services_of(ctx).macro_sequences;
    auto saving = sequences->save(std::move(sequence));
    co_return reply(co_await std::move(saving));
  }
};

struct DeleteMacroSequence {
  static constexpr std::string_view name = "delete_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequenceId"};
  using Args = std::tuple<std::string>;
  using Reply = bool;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::string sequence_id) {
    auto sequences = services_of(ctx).macro_sequences;
    auto removing = sequences->remove(std::move(sequence_id));
    co_return reply(co_await std::move(removing));
  }
};

struct ListMacroSequences {
  static constexpr std::string_view name = "list_macro_sequences";
  static constexpr std::array<std::string_view, 1> keys = {"profileId"};
  using Args = std::tuple<std::optional<std::string>>;
  using Reply = std::vector<proto::MacroSequence>;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::optional<std::string> profile_id) {
    co_return services_of(ctx).macro_sequences->list(profile_id);
  }
};

// The editor's tools work on the sequence as sent: nothing is read or stored.
struct AuditMacroSequence {
  static constexpr std::string_view name = "audit_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequence"};
  using Args = std::tuple<proto::MacroSequence>;
  using Reply = proto::MacroHealthReport;
  static Task<Reply> run(const ipc::CommandContext&, proto::MacroSequence sequence) {
    co_return browser::macro::audit_sequence(sequence);
  }
};

struct ValidateMacroSequence {
  static constexpr std::string_view name = "validate_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequence"};
  using Args = std::tuple<proto::MacroSequence>;
  using Reply = proto::MacroValidationReport;
  static Task<Reply> run(const ipc::CommandContext&, proto::MacroSequence sequence) {
    co_return proto::MacroValidationReport::for_sequence(sequence);
  }
};

struct GetMacroExecutionPlan {
  static constexpr std::string_view name = "get_macro_execution_plan";
  static constexpr std::array<std::string_view, 1> keys = {"sequence"};
  using Args = std::tuple<proto::MacroSequence>;
  using Reply = proto::MacroExecutionPlan;
  static Task<Reply> run(const ipc::CommandContext&, proto::MacroSequence sequence) {
    co_return proto::MacroExecutionPlan::from_sequence(sequence).plan;
  }
};

struct ConvertMacroToWorkflow {
  static constexpr std::string_view name = "convert_macro_to_workflow";
  static constexpr std::array<std::string_view, 1> keys = {"sequence"};
  using Args = std::tuple<proto::MacroSequence>;
  using Reply = proto::WorkflowDefinition;
  static Task<Reply> run(const ipc::CommandContext&, proto::MacroSequence sequence) {
    auto converted = browser::macro::convert_macro_to_workflow(sequence);
    if (!converted) co_return core::Err(dto::AppErrorDto::invalid_input(converted.error().display()));
    converted->update_checksum();
    co_return std::move(*converted);
  }
};

struct NormalizeMacroSequence {
  static constexpr std::string_view name = "normalize_macro_sequence";
  static constexpr std::array<std::string_view, 1> keys = {"sequence"};
  using Args = std::tuple<proto::MacroSequence>;
  using Reply = proto::MacroSequence;
  static Task<Reply> run(const ipc::CommandContext& ctx, proto::MacroSequence sequence) {
    co_return reply(services_of(ctx).macro_sequences->normalize(sequence));
  }
};

}  // namespace

constexpr ipc::CommandEntry kStartMacroRecording = ipc::command_entry<StartMacroRecording>();
constexpr ipc::CommandEntry kStopMacroRecording = ipc::command_entry<StopMacroRecording>();
constexpr ipc::CommandEntry kCancelMacroRecording = ipc::command_entry<CancelMacroRecording>();
constexpr ipc::CommandEntry kGetRecorderStatus = ipc::command_entry<GetRecorderStatus>();
constexpr ipc::CommandEntry kExecuteMacroStep = ipc::command_entry<ExecuteMacroStep>();
constexpr ipc::CommandEntry kExecuteMacroSequence = ipc::command_entry<ExecuteMacroSequence>();
constexpr ipc::CommandEntry kPauseMacroSequence = ipc::command_entry<PauseMacroSequence>();
constexpr ipc::CommandEntry kResumeMacroSequence = ipc::command_entry<ResumeMacroSequence>();
constexpr ipc::CommandEntry kStopMacroSequence = ipc::command_entry<StopMacroSequence>();
constexpr ipc::CommandEntry kSaveMacroSequence = ipc::command_entry<SaveMacroSequence>();
constexpr ipc::CommandEntry kDeleteMacroSequence = ipc::command_entry<DeleteMacroSequence>();
constexpr ipc::CommandEntry kListMacroSequences = ipc::command_entry<ListMacroSequences>();
constexpr ipc::CommandEntry kAuditMacroSequence = ipc::command_entry<AuditMacroSequence>();
constexpr ipc::CommandEntry kValidateMacroSequence = ipc::command_entry<ValidateMacroSequence>();
constexpr ipc::CommandEntry kGetMacroExecutionPlan = ipc::command_entry<GetMacroExecutionPlan>();
constexpr ipc::CommandEntry kConvertMacroToWorkflow = ipc::command_entry<ConvertMacroToWorkflow>();
constexpr ipc::CommandEntry kNormalizeMacroSequence = ipc::command_entry<NormalizeMacroSequence>();

}  // namespace brindlecrest::desktop::commands
