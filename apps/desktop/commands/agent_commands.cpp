// The commands of this family are declared here with their arguments and replies; those
// whose service is not part of this build yet answer that they are not available. The drafts,
// analyses, diagnoses and usage limits hand their work to the agent's services; the session
// commands are thin layers over the agent runtime: none of them waits for the agent, whose work
// reaches the front end as "agent:event" events.

#include "desktop/commands/agent_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/agent/page_driver.hpp"
#include "app/agent/texts.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "desktop/commands/ai_commands.hpp"
#include "desktop/commands/helpers.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/dto/agent_records.hpp"
#include "desktop/dto/ai_records.hpp"
#include "desktop/errors/texts.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/ipc/events.hpp"
#include "desktop/services/system/safety_gate.hpp"
#include "desktop/services/agent/agent_pages.hpp"
#include "desktop/services/agent/agent_models.hpp"
#include "desktop/services/agent/agent_runtime.hpp"
#include "desktop/services/agent/agent_workflows.hpp"
#include "desktop/services/agent/run_diagnosis.hpp"
#include "desktop/services/agent/ai_usage.hpp"
#include "desktop/shell/application.hpp"
#include "platform/path_component.hpp"
#include "proto/codec/workflow_forms.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;
namespace agent = app::agent;
using ipc::CommandContext;
using ipc::CommandResult;
using services::AgentRuntimeError;

// Target under which a failed event emit is logged.
constexpr std::string_view kAgentCommandsLog = "brindlecrest_desktop::agent_runtime";
// Upper bound for one message, in characters and not bytes: 4000 two-byte characters pass although
// they take 8000 bytes.
constexpr std::size_t kMaxMessageChars = 4000;

// Turns a runtime result into a command reply. An error goes through the shared error mapping, a
// void result becomes a plain Ok, and any other value is moved out. The if constexpr is needed
// because a void result has no value to move.
template <class T>
CommandResult<T> from_runtime(services::AgentRuntimeResult<T> r) {
  if (!r) return core::Err(ipc::from_agent_runtime_error(r.error()));
  if constexpr (std::is_void_v<T>) return core::Ok;
  else return std::move(r).value();
}

// The pointer is dereferenced without a check, so the services must hold a runtime before any
// session command runs.
services::AgentRuntime& runtime_of(const CommandContext& ctx) { return *services_of(ctx).agent_runtime; }

// The session's events towards the window shell that started it; a refused emit is logged and
// the event stays in the session's log.
services::AgentEventEmitter emitter_of(Application* app) {
  // Without an application there is no window to reach, and the session gets an empty emitter.
  if (!app) return {};
  // The lambda keeps a bare pointer, so the application has to outlive every session that holds
  // this emitter.
  return [app](const dto::AgentEventEnvelope& envelope) {
    if (auto sent = ipc::emit_typed(*app, app->event_registry(), envelope); !sent)
      core::log::debug(kAgentCommandsLog, "Failed to emit agent:event IPC event", {{"error", sent.error().display()}});
  };
}

// Every step of a start that can fail, in order; the first failure is the reply and nothing of
// the session is left behind.
boost::asio::awaitable<CommandResult<dto::AgentSessionDto>> start_session(const CommandContext& ctx,
                                                                         dto::StartAgentSessionRequest request) {
  // The cheap refusals come first, then the model client and the limits, and the browser last, so
  // a missing provider or a failed read is reported before the browser is touched. The session
  // itself is created only in the final statement, which is why an early return has nothing to
  // undo.
  const AppServices& app = services_of(ctx);
  if (app.stopping.is_cancelled()) co_return core::Err(dto::AppErrorDto::conflict(std::string(errors::kShuttingDown)));
  std::optional<std::string> profile_id = request.profile_id;
  // A blank id means no profile: "  " starts a session without a browser. Trimming serves only
  // this test; an id such as " a " goes on to the validation with its spaces.
  if (profile_id && core::trim_white_space(*profile_id).empty()) profile_id.reset();

  std::optional<std::string> profile_name;
  if (profile_id) {
    // The id is checked as a path component before it reaches the database, the gate or the page
    // services.
    if (auto valid = platform::validate_path_component(*profile_id, "profile_id"); !valid)
      co_return core::Err(dto::AppErrorDto::invalid_input("Artifact sandbox violation: " + valid.error().display()));
    // A profile that is not running is refused here, before its name is read, since the session
    // needs a live browser to connect to.
    if (auto running = require_profile_running(app.db, app.is_running, *profile_id); !running)
      co_return core::Err(ipc::from_profile_not_running(running.error()));
    // The handle and the id are copied so that the job on the pool owns what it uses and does not
    // reach into this coroutine's variables from another thread.
    const storage::Database db = app.db;
    const std::string id = *profile_id;
    auto read = on_blocking_pool([db, id]() -> CommandResult<std::string> {
      auto profile = storage::ProfileRepository(db).get_profile(id);
      if (!profile) return core::Err(ipc::from_storage_error(profile.error()));
      return std::move(profile->name);
    });
    auto name = co_await std::move(read);
    if (!name) co_return core::Err(std::move(name).error());
    // From here on profile_name is set whenever profile_id is. The later messages dereference it
    // on the strength of that.
    profile_name = std::move(*name);
    // Without a run service the check is skipped. With one, an active workflow on the profile
    // blocks the session, so the two do not drive the same browser.
    if (app.runs && app.runs->has_active_run_on_profile(*profile_id))
      co_return core::Err(dto::AppErrorDto::conflict("A workflow is running on profile '" + *profile_name + "'"));
  }

  // The client is resolved even for a session without a profile, because every session needs a
  // model. The requested provider id is passed on as it came, and an absent one is left to the
  // service to settle.
  auto make_client = services::metered_client_for(*app.agent_models, request.provider_id);
  auto client = co_await std::move(make_client);
  if (!client) co_return core::Err(ipc::from_agent_call_error(client.error()));

  const storage::Database db = app.db;
  // Read from the database on the pool, like the profile name. The clamped copy is what the
  // session gets, so stored values outside the permitted range do not reach its configuration.
  auto read_limits = on_blocking_pool([db]() -> CommandResult<agent::AiUsageLimits> {
    auto limits = agent::load_limits(db);
    if (!limits) return core::Err(ipc::from_storage_error(limits.error()));
    return limits->clamped();
  });
  auto limits = co_await std::move(read_limits);
  if (!limits) co_return core::Err(std::move(limits).error());

  // Stays null for a session without a profile, and is handed to the session that way.
  std::shared_ptr<agent::AgentBrowser> browser;
  if (profile_id) {
    dto::ActionTarget target;
    target.profile_id = *profile_id;
    // The gate is asked for the same action as a workflow start, so whatever blocks a workflow on
    // this profile blocks the agent too.
    auto guard = app.gate->begin_action(dto::GatedAction::StartWorkflow, target);
    if (!guard) {
      const dto::AppErrorDto refused = ipc::from_gate_refusal(guard.error());
      // The gate knows the profile by its id, while the user knows it by name. Every occurrence of
      // the id in the refusal is replaced: with id "p1" and name "Shop", "p1 is busy" would read
      // "Shop is busy".
      co_return core::Err(refused.with_message(core::replace_all(refused.message(), *profile_id, *profile_name)));
    }
    // The connection only proves that the browser answers; it stays kept for the profile.
    auto pages = app.pages;
    auto connect = pages->connect(*profile_id);
    auto connected = co_await std::move(connect);
    // Released before the outcome is examined, so a failed connection gives the gate back just as
    // a successful one does. The guard covers the connection attempt and not the life of the
    // session.
    guard->release();
    if (!connected) {
      const dto::AppErrorDto e = ipc::from_page_error(connected.error());
      // The prefix tells this failure apart from one in the agent's later page work; the rest of
      // the mapped error is kept.
      co_return core::Err(e.with_message("Could not connect to the profile's browser: " + e.message()));
    }
    // The browser gets a page source bound to this one profile, not the connection made above, and
    // works within the default limits.
    browser = agent::CdpBrowser::create(services::make_profile_page_source(*app.agent_page_source, *profile_id),
                                        agent::CdpBrowser::Limits{});
  }

  // Everything that can be refused has been settled by now, and nothing below suspends. The
  // client, the browser and the profile name are moved, so they must not be read after this block.
  services::AgentSessionStart start;
  start.client = std::move(*client);
  start.host = app.agent_app_data;
  start.browser = std::move(browser);
  // The request's language is turned into the name the session configuration expects.
  start.config.language = agent::session::agent_language_name(request.language);
  start.config.profile_name = std::move(profile_name);
  start.config.limits = *limits;
  start.config.mode = request.mode;
  start.config.show_thinking = request.show_thinking;
  // Copied after the blank test, so a blank id in the request arrives here as no profile.
  start.profile_id = profile_id;
  start.emit = emitter_of(ctx.app);
  // The runtime pointer of the context is dereferenced, so a start needs a context that carries
  // one. A refusal by the agent runtime itself is mapped like those of the other session commands.
  co_return from_runtime(runtime_of(ctx).start_session(*ctx.runtime, std::move(start)));
}

// Every command here has the same shape: a wire name, the argument keys, the argument types and
// the reply type. The keys and the Args tuple go by position, and run takes its parameters in that
// order, so "profileId" is the second key, the second tuple element and the second parameter after
// the context. A change to one has to be made in all three.
struct AgentDraftWorkflow {
  static constexpr std::string_view name = "agent_draft_workflow";
  // `workflow`: the one the request changes (the studio's open workflow); the draft keeps its id,
  // name and the data of the steps it keeps.
  static constexpr std::array<std::string_view, 4> keys = {"prompt", "profileId", "providerId", "workflow"};
  using Args = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>,
                          std::optional<proto::codec::DefinitionForm>>;
  using Reply = dto::AgentDraftDto;
  static Task<Reply> run(const CommandContext& ctx, std::string prompt, std::optional<std::string> profile_id,
                         std::optional<std::string> provider_id, std::optional<proto::codec::DefinitionForm> form) {
    // The pointer is copied into the coroutine's frame because the drafting task works on what it
    // points to until the await ends.
    const auto deps = services_of(ctx).agent_workflows;
    // Left empty when the request carries no workflow, which asks for a new draft instead of a
    // change.
    std::optional<proto::WorkflowDefinition> rewrite;
    if (form) rewrite = std::move(*form).into_definition();
    auto drafting = services::draft_workflow(*deps, std::move(prompt), std::move(profile_id), std::move(provider_id),
                                             std::move(rewrite));
    auto draft = co_await std::move(drafting);
    co_return ipc::mapped(std::move(draft), ipc::from_agent_call_error);
  }
};

// Unlike a draft, the outcome is returned as the service gives it, with no error mapping in
// between.
struct AgentAnalyzeWorkflow {
  static constexpr std::string_view name = "agent_analyze_workflow";
  static constexpr std::array<std::string_view, 3> keys = {"workflow", "useAi", "language"};
  using Args = std::tuple<proto::codec::DefinitionForm, bool, std::optional<std::string>>;
  using Reply = dto::WorkflowAnalysisDto;
  static Task<Reply> run(const CommandContext& ctx, proto::codec::DefinitionForm workflow, bool use_ai,
                         std::optional<std::string> language) {
    const auto deps = services_of(ctx).agent_workflows;
    // A missing language is passed as an empty string, so the service sees one type for both
    // cases.
    auto analysing = services::analyze_workflow(*deps, std::move(workflow).into_definition(), use_ai, language.value_or(""));
    co_return co_await std::move(analysing);
  }
};

// Makes a diagnosis now, with the model only if useAi asks for it; get_run_diagnosis merely looks
// up a kept one.
struct AgentDiagnoseRun {
  static constexpr std::string_view name = "agent_diagnose_run";
  static constexpr std::array<std::string_view, 3> keys = {"runId", "useAi", "language"};
  using Args = std::tuple<std::string, bool, std::optional<std::string>>;
  using Reply = dto::RunDiagnosisDto;
  static Task<Reply> run(const CommandContext& ctx, std::string run_id, bool use_ai, std::optional<std::string> language) {
    // Held in a local so that the service's pointer stays in the frame while the diagnosis is
    // awaited.
    const auto diagnoses = services_of(ctx).run_diagnoses;
    auto diagnosing = diagnoses->diagnose(std::move(run_id), use_ai, language.value_or(""));
    auto diagnosis = co_await std::move(diagnosing);
    co_return ipc::mapped(std::move(diagnosis), ipc::from_agent_call_error);
  }
};

// Reads the store of kept diagnoses and starts no work. The reply is optional, so a run without a
// kept diagnosis is an ordinary answer and not an error.
struct GetRunDiagnosis {
  static constexpr std::string_view name = "get_run_diagnosis";
  static constexpr std::array<std::string_view, 1> keys = {"runId"};
  using Args = std::tuple<std::string>;
  using Reply = std::optional<dto::RunDiagnosisDto>;
  static Task<Reply> run(const CommandContext& ctx, std::string run_id) {
    co_return services_of(ctx).kept_diagnoses->get(run_id);
  }
};

// Combines the database with the usage object shared by the services, so both are passed.
struct GetAiUsage {
  static constexpr std::string_view name = "get_ai_usage";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = dto::AiUsageDto;
  // A blocking command returns its result directly instead of a task, because its body calls the
  // storage without awaiting anything.
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static CommandResult<Reply> run(const CommandContext& ctx) {
    const AppServices& app = services_of(ctx);
    return ipc::mapped(services::read_ai_usage(app.db, *app.ai_usage), ipc::from_ai_usage_error);
  }
};

// The reply is what the service returns after saving, not an echo of the request, so the front end
// should show the reply.
struct SaveAiUsageLimits {
  static constexpr std::string_view name = "save_ai_usage_limits";
  static constexpr std::array<std::string_view, 1> keys = {"limits"};
  using Args = std::tuple<dto::AiUsageLimits>;
  using Reply = dto::AiUsageLimits;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static CommandResult<Reply> run(const CommandContext& ctx, dto::AiUsageLimits limits) {
    return ipc::mapped(services::save_ai_usage_limits(services_of(ctx).db, limits), ipc::from_ai_usage_error);
  }
};

// Replies with the setting as the service returns it.
struct SetAiAutoDiagnose {
  static constexpr std::string_view name = "set_ai_auto_diagnose";
  static constexpr std::array<std::string_view, 1> keys = {"enabled"};
  using Args = std::tuple<bool>;
  using Reply = bool;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static CommandResult<Reply> run(const CommandContext& ctx, bool enabled) {
    return ipc::mapped(services::set_ai_auto_diagnose(services_of(ctx).db, enabled), ipc::from_ai_usage_error);
  }
};

// Forwards to start_session and awaits it to the end. That matters because start_session takes the
// context by reference, and the context has to stay alive across all its suspensions.
struct AgentStartSession {
  static constexpr std::string_view name = "agent_start_session";
  static constexpr std::array<std::string_view, 1> keys = {"request"};
  using Args = std::tuple<dto::StartAgentSessionRequest>;
  using Reply = dto::AgentSessionDto;
  static Task<Reply> run(const CommandContext& ctx, dto::StartAgentSessionRequest request) {
    auto started = start_session(ctx, std::move(request));
    co_return co_await std::move(started);
  }
};

struct AgentSendMessage {
  static constexpr std::string_view name = "agent_send_message";
  static constexpr std::array<std::string_view, 2> keys = {"sessionId", "text"};
  using Args = std::tuple<std::string, std::string>;
  using Reply = void;
  // The trimmed text goes to the session; its length is counted in characters.
  static Task<Reply> run(const CommandContext& ctx, std::string session_id, std::string text) {
    // A view into text, so text must not change or move until the copy is made for the session.
    const std::string_view trimmed = core::trim_white_space(text);
    const std::size_t chars = core::utf8_char_count(trimmed);
    // Counted after trimming: "  hi  " has 2 characters, a message of spaces has 0 and is refused,
    // 4000 are accepted and 4001 are not.
    if (chars == 0 || chars > kMaxMessageChars)
      co_return core::Err(dto::AppErrorDto::invalid_input("A message must be between 1 and " +
                                                          std::to_string(kMaxMessageChars) + " characters."));
    co_return from_runtime(runtime_of(ctx).send(session_id, agent::SessionCommand::message(std::string(trimmed))));
  }
};

// Answers a question the session has put to the user, identified by its request number.
struct AgentRespond {
  static constexpr std::string_view name = "agent_respond";
  static constexpr std::array<std::string_view, 4> keys = {"sessionId", "requestId", "approve", "value"};
  using Args = std::tuple<std::string, std::uint32_t, bool, std::optional<std::string>>;
  using Reply = void;
  // A refusal drops any value; the session decides whether the number is its open question.
  static Task<Reply> run(const CommandContext& ctx, std::string session_id, std::uint32_t request_id, bool approve,
                         std::optional<std::string> value) {
    // The refusal is tested first, so approve=false with a value still declines. With
    // approve=true, a value that is present is sent as the answer even if it is an empty string;
    // only a missing one becomes a bare approval.
    agent::SessionCommand answer = !approve ? agent::SessionCommand::decline(request_id)
                                   : value  ? agent::SessionCommand::value(request_id, std::move(*value))
                                            : agent::SessionCommand::approve(request_id);
    co_return from_runtime(runtime_of(ctx).send(session_id, std::move(answer)));
  }
};

// Passes the request to the runtime and replies with its verdict, so an error for the given
// session id comes from there.
struct AgentCancelSession {
  static constexpr std::string_view name = "agent_cancel_session";
  static constexpr std::array<std::string_view, 1> keys = {"sessionId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static Task<Reply> run(const CommandContext& ctx, std::string session_id) {
    co_return from_runtime(runtime_of(ctx).cancel_session(session_id));
  }
};

// Separate from cancelling: only the turn under way is meant to end.
struct AgentStopTurn {
  static constexpr std::string_view name = "agent_stop_turn";
  static constexpr std::array<std::string_view, 1> keys = {"sessionId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static constexpr std::string_view doc = " Stops the current turn and leaves the session usable for a later message.";
  static Task<Reply> run(const CommandContext& ctx, std::string session_id) {
    co_return from_runtime(runtime_of(ctx).stop_turn(session_id));
  }
};

// Changes for a live session the preference that the start request set through show_thinking.
struct AgentSetShowThinking {
  static constexpr std::string_view name = "agent_set_show_thinking";
  static constexpr std::array<std::string_view, 2> keys = {"sessionId", "enabled"};
  using Args = std::tuple<std::string, bool>;
  using Reply = void;
  static constexpr std::string_view doc =
      " Updates the reasoning preference, applied from the next message in this session.";
  static Task<Reply> run(const CommandContext& ctx, std::string session_id, bool enabled) {
    co_return from_runtime(runtime_of(ctx).set_show_thinking(session_id, enabled));
  }
};

// Has its own runtime call, distinct from cancelling a session and from stopping a turn.
struct AgentCloseSession {
  static constexpr std::string_view name = "agent_close_session";
  static constexpr std::array<std::string_view, 1> keys = {"sessionId"};
  using Args = std::tuple<std::string>;
  using Reply = void;
  static Task<Reply> run(const CommandContext& ctx, std::string session_id) {
    co_return from_runtime(runtime_of(ctx).close_session(session_id));
  }
};

// Replies with a snapshot, a fuller record type than the one that starting or listing sessions
// returns.
struct AgentGetSession {
  static constexpr std::string_view name = "agent_get_session";
  static constexpr std::array<std::string_view, 1> keys = {"sessionId"};
  using Args = std::tuple<std::string>;
  using Reply = dto::AgentSessionSnapshotDto;
  static Task<Reply> run(const CommandContext& ctx, std::string session_id) {
    co_return from_runtime(runtime_of(ctx).get_session(session_id));
  }
};

// The list is returned without error mapping because the runtime hands it over as a plain value;
// having no sessions is no failure.
struct AgentListSessions {
  static constexpr std::string_view name = "agent_list_sessions";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::AgentSessionDto>;
  static Task<Reply> run(const CommandContext& ctx) { co_return runtime_of(ctx).list_sessions(); }
};

// Replaces the mode chosen at the start, and replies with the session's record so that the caller
// need not ask for it again.
struct AgentSetMode {
  static constexpr std::string_view name = "agent_set_mode";
  static constexpr std::array<std::string_view, 2> keys = {"sessionId", "mode"};
  using Args = std::tuple<std::string, dto::AutonomyMode>;
  using Reply = dto::AgentSessionDto;
  static Task<Reply> run(const CommandContext& ctx, std::string session_id, dto::AutonomyMode mode) {
    co_return from_runtime(runtime_of(ctx).set_mode(session_id, mode));
  }
};

}  // namespace

// The entries are built at compile time from the types above, which stay private to this source. A
// constexpr variable at namespace scope would normally have internal linkage; the extern
// declarations in the included header are what make these reachable from elsewhere. A new command
// therefore needs its type, its entry here and its declaration there.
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
