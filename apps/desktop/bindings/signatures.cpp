/*
 * Turns lists of command and event declarations into one Bindings value: a type collection, a
 * signature for each command and the events by name. Each declaration carries describe functions,
 * and running them against the collection is what fills it with types. The collection gets
 * resolve_module at its creation, to find the module a type name belongs to. The lists come from
 * the command table and the registered events, or from the caller. The tables built here are
 * function-local statics, filled on first use and not changed afterwards.
 */
#include "desktop/bindings/signatures.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "desktop/dto/agent_records.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/events.hpp"
#include "proto/record_tables.hpp"
#include "proto/type_collection.hpp"

namespace brindlecrest::desktop::bindings {

namespace {

namespace dto = desktop::dto;

// Fallback module for a type that neither the table below nor the model knows.
constexpr std::string_view kDesktop = "brindlecrest_desktop";

// Where the desktop's own types are declared; the model's types say where they live
// themselves.
const std::map<std::string_view, std::string_view, std::less<>>& desktop_modules() {
  // Built once, on the first call. Keys and values are views of string literals, so they stay
  // valid for the whole run.
  static const std::map<std::string_view, std::string_view, std::less<>> kModules = [] {
    std::map<std::string_view, std::string_view, std::less<>> m;
    // emplace keeps the first entry for a name and silently ignores a later one, so a type name
    // must appear under one module only. Moving a type means taking it out of its old list as
    // well.
    auto put = [&m](std::string_view module, std::initializer_list<std::string_view> names) {
      for (auto n : names) m.emplace(n, module);
    };
    put("brindlecrest_desktop::commands::profile_cmd",
        {"ProfileQuery", "ProfileListResponse", "ProfileFleetDto", "CreateProfileDto", "UpdateProfileDto", "ProfileDto",
         "ImportProfileDto", "ImportSummary", "BatchCloneRequestDto", "BatchCloneSummaryDto"});
    put("brindlecrest_desktop::commands::runtime_cmd",
        {"ProfileStopOutcome", "BatchFailure", "BatchNavigateResult", "BatchMacroResult"});
    put("brindlecrest_desktop::commands::import_cmd", {"SpreadsheetTableDto"});
    put("brindlecrest_desktop::commands::cluster_cmd", {"ClusterNodeDto"});
    put("brindlecrest_desktop::commands::cas_cmd", {"CasStatsDto"});
    put("brindlecrest_desktop::commands::inspector_cmd", {"RecorderStatus"});
    put("brindlecrest_desktop::state", {"ActiveSessionInfo", "SessionMode", "ProfileStatus"});
    put("brindlecrest_desktop::commands::proxy_cmd", {"ProxyConfigDto", "IpType", "ProxyTestResult"});
    put("brindlecrest_desktop::commands::proxy_library_cmd",
        {"SavedProxyDto", "SaveProxyInput", "SaveProxiesResultDto"});
    put("brindlecrest_desktop::commands::ai_provider_cmd",
        {"AiProviderDto", "SaveAiProviderInput", "AiProviderTestResultDto", "AiProviderTestKind", "BrindlecrestCloudUsageDto"});
    put("brindlecrest_desktop::commands::agent_cmd",
        {"AgentDraftDto", "WorkflowAnalysisDto", "RunDiagnosisDto", "AiUsageDto", "StartAgentSessionRequest",
         "AgentSessionDto", "AgentSessionSnapshotDto", "AgentDraftKind"});
    put("brindlecrest_desktop::agent_runtime", {"AgentEventEnvelope"});
    put("brindlecrest_desktop::commands::workflow_cmd", {"RunSummaryDto", "RunStepDto", "RunEventsDto", "ActiveRunDto", "RunStatus"});
    put("brindlecrest_desktop::commands::error",
        {"AppErrorDto", "AppErrorCode", "AppErrorFacts", "AppErrorReason", "AdmissionDeniedDetails", "AdmissionDeniedKind", "ProfileLaunchBlockedDetails",
         "ProfileLaunchBlockedKind", "AiFailureDetails"});
    put("brindlecrest_desktop::events",
        {"ProfileStatusChangedEvent", "ProfileNetworkWaitChangedEvent", "WorkflowStatusChangedEvent",
         "WorkflowNodeStatusEvent", "TrayNavigateEvent", "TrayIssuesSeenEvent", "SynchronizerSlaveStateChangedEvent",
         "SynchronizerSessionEndedEvent"});
    put("brindlecrest_desktop::safety", {"GatedAction", "ActionTarget", "GateDecision", "GateReasonCode"});
    put("brindlecrest_desktop::tray", {"TrayNavTarget", "TrayIssueKind", "TrayLabels"});
    put("brindlecrest_desktop::telemetry",
        {"TelemetryConsent", "DurationBucket", "CountBucket", "Outcome", "ProfileSource", "ProxyKind", "ErrorKind",
         "TelemetryEvent", "TelemetryEnvelope", "TelemetryQueueDto", "OsFamily"});
    put("brindlecrest_desktop::commands::mcp_cmd", {"McpServerStatusDto", "McpToolDto", "McpResourceDto",
                                                    "McpPromptDto", "McpCapabilitiesDto", "McpPingResultDto",
                                                    "McpServerState", "McpTransport"});
    put("brindlecrest_desktop::commands::system_cmd",
        {"BrowserRuntimeInfoDto", "SystemMetricsPayload", "ClientErrorPayload"});
    put("brindlecrest_desktop::commands::auth_cmd", {"AuthLoginUrlDto"});
    put("brindlecrest_desktop::auth", {"AuthStateDto", "DesktopUser"});
    put("brindlecrest_desktop::commands::update_cmd",
        {"UpdateRestorePayload", "UpdateRestartProfile", "UpdateRestartProfileMode", "UpdateRestartReport"});
    // From here on the modules lie under brindlecrest_app. They sit in the same table because the
    // lookup goes by bare type name alone.
    put("brindlecrest_app::agent::analyze", {"Finding", "FindingSeverity", "FindingSource"});
    put("brindlecrest_app::agent::diagnose", {"FailureCategory"});
    put("brindlecrest_app::agent::usage", {"AiUsageLimits", "AiUsageCounters"});
    put("brindlecrest_app::agent::guard", {"AutonomyMode"});
    put("brindlecrest_app::agent::session", {"AgentState", "AgentEvent"});
    put("brindlecrest_app::agent::turn_error", {"AgentTurnErrorKind"});
    put("brindlecrest_app::llm::error", {"UsageLimit", "UsageLimitKind"});
    put("brindlecrest_app::proxy::relay", {"NetworkWait"});
    return m;
  }();
  return kModules;
}

// The desktop table is asked first and so wins over the model for a name both know. "RunStatus"
// gives "brindlecrest_desktop::commands::workflow_cmd". A name missing from the table goes to the
// model, and an empty answer there ends in plain "brindlecrest_desktop". An unknown type therefore
// raises no error; it just lands in the fallback module.
std::string resolve_module(std::string_view type_name) {
  const auto& desktop = desktop_modules();
  if (auto it = desktop.find(type_name); it != desktop.end()) return std::string(it->second);
  std::string model = proto::model_module_of(type_name);
  return model.empty() ? std::string(kDesktop) : model;
}


// Payloads of the events the shell sends by name, exported on their own.
constexpr DescribeFn kExtraTypes[] = {
    &types::describe<dto::ProfileStatusChangedEvent>,  &types::describe<dto::ProfileNetworkWaitChangedEvent>,
    &types::describe<dto::WorkflowStatusChangedEvent>, &types::describe<dto::WorkflowNodeStatusEvent>,
    &types::describe<dto::TrayNavigateEvent>,          &types::describe<dto::TrayIssuesSeenEvent>,
    &types::describe<dto::SynchronizerSlaveStateChangedEvent>, &types::describe<dto::SynchronizerSessionEndedEvent>,
};

}  // namespace

// The typed events as the shell registers them.
std::span<const EventDeclaration> typed_event_declarations() {
  // The names get static storage of their own and are complete before kEvents is built from them.
  // The vector must not grow later, since that would move the strings the declarations are made
  // from.
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (const auto& e : ipc::typed_events()) names.push_back(e.name);
    return names;
  }();
  static const std::vector<EventDeclaration> kEvents = [] {
    std::vector<EventDeclaration> out;
    const auto entries = ipc::typed_events();
    // Names and describe functions are paired by index, which relies on typed_events() giving the
    // same order in both passes.
    for (std::size_t i = 0; i < entries.size(); ++i) out.push_back({kNames[i], entries[i].describe});
    return out;
  }();
  // The span points into the static vector, so callers may keep it.
  return kEvents;
}
std::span<const DescribeFn> extra_type_declarations() { return kExtraTypes; }

// Collections that should place types in the right modules have to be made here, because this is
// where the resolver is attached.
types::TypeCollection new_type_collection() { return types::TypeCollection(&resolve_module); }

// Drops underscores and raises the letter after each one, so "batch_clone_request" becomes
// "batchCloneRequest". An empty name gives an empty result, and a trailing underscore just
// disappears.
std::string camel_case_of(std::string_view name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      // Leading underscores must not raise the first letter: with nothing written yet the flag
      // stays false, and "_name" becomes "name".
      upper = !out.empty();
      continue;
    }
    // Only a to z are raised. Any other character is copied and still uses up the flag, so
    // "step_2b" becomes "step2b" and not "step2B".
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

// Commands keep the order they are given in, while events are sorted at the end. Even with two
// empty lists the result holds the error type and the extra event payloads. The one failure
// reported here is a repeated event name.
core::Result<Bindings, BindingsError> build_bindings(std::span<const CommandDeclaration> commands,
                                                   std::span<const EventDeclaration> events) {
  Bindings out{new_type_collection(), {}, {}};
  // A reference into the result, so what the describe functions register goes out with it. A
  // separate collection would leave the signatures without their types.
  auto& types = out.types;
  // Described once, ahead of the commands, because each command's result type is built with this
  // same error description.
  const types::DescPtr app_error = types::describe<dto::AppErrorDto>(types);

  for (const auto& c : commands) {
    CommandSignature s;
    s.name = std::string(c.name);
    s.docs = std::string(c.doc);
    s.asynchronous = c.asynchronous;
    // keys and arguments are parallel lists and the loop is bounded by keys alone, so there must
    // be at least as many describe functions as keys. declaration_of adds them in pairs.
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      // The argument keeps both spellings: a snake_case name made from the key, and the key itself
      // unchanged.
      s.arguments.push_back({commands::snake_case_of(c.keys[i]), std::string(c.keys[i]), c.arguments[i](types)});
    }
    s.reply = c.reply(types);
    // The result type joins the reply with the shared error, so the reply has to be described
    // first.
    s.result = types.result_of(s.reply, app_error);
    out.commands.push_back(std::move(s));
  }

  // Holds the names seen so far, as views into the caller's declarations, which outlive this call.
  std::set<std::string_view> seen;
  for (const auto& e : events) {
    // insert reports false in second when the name is already there. The whole build then stops
    // and names that event, and the partly filled result is dropped.
    if (!seen.insert(e.name).second) {
      return core::Err(BindingsError{.kind = BindingsError::Kind::DuplicateEvent, .name = std::string(e.name)});
    }
    out.events.push_back({std::string(e.name), e.payload(types)});
  }
  // Sorting makes the event list independent of the order of registration. Names are unique by
  // now, so the unstable std::sort can give only one order. The payload types were already
  // described in the order given.
  std::sort(out.events.begin(), out.events.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // The returned descriptions are not needed; the calls are made so that these payload types enter
  // the collection even if no command or typed event mentions them.
  for (auto describe : kExtraTypes) (void)describe(types);
  return out;
}

// Builds from the application's own command table and registered events; the overload above
// accepts other lists.
core::Result<Bindings, BindingsError> build_bindings() {
  return build_bindings(command_declarations(), typed_event_declarations());
}

}  // namespace brindlecrest::desktop::bindings
