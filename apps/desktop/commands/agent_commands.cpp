// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available. The drafts,
// analyses, diagnoses and usage limits hand their work to the agent's services.

#include "desktop/commands/agent_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/commands/agent_services.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/dto/agent_records.hpp"
#include "desktop/dto/ai_records.hpp"
#include "desktop/services/ai_usage.hpp"
#include "desktop/state/app_state.hpp"
#include "proto/codec/workflow_forms.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;
using ipc::CommandContext;
using ipc::CommandResult;

struct AgentDraftWorkflow {
  static constexpr std::string_view name = "agent_draft_workflow";
  static constexpr std::array<std::string_view, 3> keys = {"prompt", "profileId", "providerId"};
  using Args = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>;
  using Reply = dto::AgentDraftDto;
  static Task<Reply> run(const CommandContext& ctx, std::string prompt, std::optional<std::string> profile_id,
                         std::optional<std::string> provider_id) {
    const services::AgentWorkflowsDeps deps = agent_workflows_of(ctx.state);
    auto drafting = services::draft_workflow(deps, std::move(prompt), std::move(profile_id), std::move(provider_id));
    co_return co_await std::move(drafting);
  }
};

struct AgentAnalyzeWorkflow {
  static constexpr std::string_view name = "agent_analyze_workflow";
  static constexpr std::array<std::string_view, 3> keys = {"workflow", "useAi", "language"};
  using Args = std::tuple<proto::codec::DefinitionForm, bool, std::optional<std::string>>;
  using Reply = dto::WorkflowAnalysisDto;
  static Task<Reply> run(const CommandContext& ctx, proto::codec::DefinitionForm workflow, bool use_ai,
                         std::optional<std::string> language) {
    const services::AgentWorkflowsDeps deps = agent_workflows_of(ctx.state);
    auto analysing = services::analyze_workflow(deps, std::move(workflow).into_definition(), use_ai, language.value_or(""));
    co_return co_await std::move(analysing);
  }
};

struct AgentDiagnoseRun {
  static constexpr std::string_view name = "agent_diagnose_run";
  static constexpr std::array<std::string_view, 3> keys = {"runId", "useAi", "language"};
  using Args = std::tuple<std::string, bool, std::optional<std::string>>;
  using Reply = dto::RunDiagnosisDto;
  static Task<Reply> run(const CommandContext& ctx, std::string run_id, bool use_ai, std::optional<std::string> language) {
    const auto diagnoses = run_diagnoses_of(ctx.state);
    auto diagnosing = diagnoses->diagnose(std::move(run_id), use_ai, language.value_or(""));
    co_return co_await std::move(diagnosing);
  }
};

struct GetRunDiagnosis {
  static constexpr std::string_view name = "get_run_diagnosis";
  static constexpr std::array<std::string_view, 1> keys = {"runId"};
  using Args = std::tuple<std::string>;
  using Reply = std::optional<dto::RunDiagnosisDto>;
  static Task<Reply> run(const CommandContext& ctx, std::string run_id) {
    co_return ctx.state->cached_run_diagnosis(run_id);
  }
};

struct GetAiUsage {
  static constexpr std::string_view name = "get_ai_usage";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::AiUsageDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static CommandResult<Reply> run(const CommandContext& ctx) {
    return services::read_ai_usage(ctx.state->database, *ctx.state->ai_usage);
  }
};

struct SaveAiUsageLimits {
  static constexpr std::string_view name = "save_ai_usage_limits";
  static constexpr std::array<std::string_view, 1> keys = {"limits"};
  using Args = std::tuple<dto::AiUsageLimits>;
  using Reply = dto::AiUsageLimits;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static CommandResult<Reply> run(const CommandContext& ctx, dto::AiUsageLimits limits) {
    return services::save_ai_usage_limits(ctx.state->database, limits);
  }
};

struct SetAiAutoDiagnose {
  static constexpr std::string_view name = "set_ai_auto_diagnose";
  static constexpr std::array<std::string_view, 1> keys = {"enabled"};
  using Args = std::tuple<bool>;
  using Reply = bool;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static CommandResult<Reply> run(const CommandContext& ctx, bool enabled) {
    return services::set_ai_auto_diagnose(ctx.state->database, enabled);
  }
};

struct AgentStartSession {
  static constexpr std::string_view name = "agent_start_session";
  static constexpr std::array<std::string_view, 1> keys = {"request"};
  using Args = std::tuple<dto::StartAgentSessionRequest>;
  using Reply = dto::AgentSessionDto;
};

struct AgentSendMessage {
  static constexpr std::string_view name = "agent_send_message";
  static constexpr std::array<std::string_view, 2> keys = {"sessionId", "text"};
  using Args = std::tuple<std::string, std::string>;
  using Reply = void;
};

struct AgentRespond {
  static constexpr std::string_view name = "agent_respond";
  static constexpr std::array<std::string_view, 4> keys = {"sessionId", "requestId", "approve", "value"};
  using Args = std::tuple<std::string, std::string, bool, std::optional<std::string>>;
  using Reply = void;
};

struct AgentCancelSession {
  static constexpr std::string_view name = "agent_cancel_session";
  static constexpr std::array<std::string_view, 1> keys = {"sessionId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct AgentStopTurn {
  static constexpr std::string_view name = "agent_stop_turn";
  static constexpr std::array<std::string_view, 1> keys = {"sessionId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static constexpr std::string_view doc = " Stops the current turn and leaves the session usable for a later message.";
};

struct AgentSetShowThinking {
  static constexpr std::string_view name = "agent_set_show_thinking";
  static constexpr std::array<std::string_view, 2> keys = {"sessionId", "enabled"};
  using Args = std::tuple<std::string, bool>;
  using Reply = void;
  static constexpr std::string_view doc =
      " Updates the reasoning preference, applied from the next message in this session.";
};

struct AgentCloseSession {
  static constexpr std::string_view name = "agent_close_session";
  static constexpr std::array<std::string_view, 1> keys = {"sessionId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
};

struct AgentGetSession {
  static constexpr std::string_view name = "agent_get_session";
  static constexpr std::array<std::string_view, 1> keys = {"sessionId"};
  using Args = std::tuple<std::string>;
  using Reply = dto::AgentSessionSnapshotDto;
};

struct AgentListSessions {
  static constexpr std::string_view name = "agent_list_sessions";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::AgentSessionDto>;
};

struct AgentSetMode {
  static constexpr std::string_view name = "agent_set_mode";
  static constexpr std::array<std::string_view, 2> keys = {"sessionId", "mode"};
  using Args = std::tuple<std::string, dto::AutonomyMode>;
  using Reply = dto::AgentSessionDto;
};

}  // namespace

constexpr ipc::CommandEntry kAgentDraftWorkflow = ipc::command_entry<AgentDraftWorkflow>();
constexpr ipc::CommandEntry kAgentAnalyzeWorkflow = ipc::command_entry<AgentAnalyzeWorkflow>();
constexpr ipc::CommandEntry kAgentDiagnoseRun = ipc::command_entry<AgentDiagnoseRun>();
constexpr ipc::CommandEntry kGetRunDiagnosis = ipc::command_entry<GetRunDiagnosis>();
constexpr ipc::CommandEntry kGetAiUsage = ipc::command_entry<GetAiUsage>();
constexpr ipc::CommandEntry kSaveAiUsageLimits = ipc::command_entry<SaveAiUsageLimits>();
constexpr ipc::CommandEntry kSetAiAutoDiagnose = ipc::command_entry<SetAiAutoDiagnose>();
constexpr ipc::CommandEntry kAgentStartSession = ipc::command_entry<AgentStartSession>();
constexpr ipc::CommandEntry kAgentSendMessage = ipc::command_entry<AgentSendMessage>();
constexpr ipc::CommandEntry kAgentRespond = ipc::command_entry<AgentRespond>();
constexpr ipc::CommandEntry kAgentCancelSession = ipc::command_entry<AgentCancelSession>();
constexpr ipc::CommandEntry kAgentStopTurn = ipc::command_entry<AgentStopTurn>();
constexpr ipc::CommandEntry kAgentSetShowThinking = ipc::command_entry<AgentSetShowThinking>();
constexpr ipc::CommandEntry kAgentCloseSession = ipc::command_entry<AgentCloseSession>();
constexpr ipc::CommandEntry kAgentGetSession = ipc::command_entry<AgentGetSession>();
constexpr ipc::CommandEntry kAgentListSessions = ipc::command_entry<AgentListSessions>();
constexpr ipc::CommandEntry kAgentSetMode = ipc::command_entry<AgentSetMode>();

}  // namespace brindlecrest::desktop::commands
