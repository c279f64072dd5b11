#pragma once

// The records through which the front end drives the automation agent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/guard.hpp"
#include "app/agent/records.hpp"
#include "core/json/record.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "proto/record_tables.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::desktop::dto {

using AutonomyMode = app::agent::AutonomyMode;
using AgentState = app::agent::AgentState;
enum class FailureCategory : std::uint8_t {
  ElementNotFound,
  Timeout,
  Navigation,
  Network,
  Blocked,
  BrowserGone,
  Workflow,
  Unknown,
};
enum class FindingSeverity : std::uint8_t { Error, Warning, Info };
enum class FindingSource : std::uint8_t { Rule, Ai };

struct StartAgentSessionRequest {
  std::optional<std::string> profile_id;
  AutonomyMode mode = AutonomyMode::AskEachStep;
  std::string language;
  std::optional<std::string> provider_id;
  bool show_thinking = true;
  friend bool operator==(const StartAgentSessionRequest&, const StartAgentSessionRequest&) = default;
};

struct AgentSessionDto {
  std::string session_id;
  std::optional<std::string> profile_id;
  AutonomyMode mode = AutonomyMode::AskEachStep;
  AgentState state = AgentState::Idle;
  bool show_thinking = true;
};

struct AgentSessionSnapshotDto {
  AgentSessionDto session;
  std::vector<AgentEventEnvelope> events;
};

enum class AgentDraftKind : std::uint8_t { Workflow, Question };

struct AgentDraftDto {
  AgentDraftKind kind = AgentDraftKind::Workflow;
  std::optional<proto::WorkflowDefinition> workflow;
  std::optional<std::string> question;
  std::uint32_t attempts = 0;
  bool grounded = false;
  double total_tokens = 0;  // null when not finite
};

struct Finding {
  FindingSeverity severity = FindingSeverity::Info;
  FindingSource source = FindingSource::Rule;
  std::string rule;
  std::string node_id;
  std::string title;
  std::string detail;
  std::string suggestion;
};

struct WorkflowAnalysisDto {
  std::string summary;
  std::vector<Finding> findings;
  bool ai_reviewed = false;
  std::optional<std::string> ai_error;
  double total_tokens = 0;
};

struct RunDiagnosisDto {
  std::string run_id;
  FailureCategory category = FailureCategory::Unknown;
  std::string cause;
  std::string suggestion;
  std::string node_id;  // empty when the run failed outside any step
  std::optional<std::string> node_label;  // the step's label as the run ran it
  std::optional<proto::SelectorConfig> proposed_selector;
  std::uint8_t confidence = 0;
  bool ai_reviewed = false;
  std::optional<std::string> ai_error;
  std::string error;
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

template <>
struct Enum<desktop::dto::FailureCategory> {
  using E = desktop::dto::FailureCategory;
  static constexpr std::string_view name = "FailureCategory";
  static constexpr std::array names = {
      json::name(E::ElementNotFound, "element_not_found"),
      json::name(E::Timeout, "timeout"),
      json::name(E::Navigation, "navigation"),
      json::name(E::Network, "network"),
      json::name(E::Blocked, "blocked"),
      json::name(E::BrowserGone, "browser_gone"),
      json::name(E::Workflow, "workflow"),
      json::name(E::Unknown, "unknown"),
  };
};

template <>
struct Enum<desktop::dto::FindingSeverity> {
  using E = desktop::dto::FindingSeverity;
  static constexpr std::string_view name = "FindingSeverity";
  static constexpr std::array names = {json::name(E::Error, "error"), json::name(E::Warning, "warning"),
                                       json::name(E::Info, "info")};
};

template <>
struct Enum<desktop::dto::FindingSource> {
  using E = desktop::dto::FindingSource;
  static constexpr std::string_view name = "FindingSource";
  static constexpr std::array names = {json::name(E::Rule, "rule"), json::name(E::Ai, "ai")};
};

template <>
struct Record<desktop::dto::StartAgentSessionRequest> {
  using R = desktop::dto::StartAgentSessionRequest;
  static constexpr std::string_view name = "StartAgentSessionRequest";
  static constexpr auto fields = std::tuple{
      field("profile_id", &R::profile_id)
          .optional()
          .doc(" The profile the agent acts on. `None` for a session that only reads the application."),
      field("mode", &R::mode),
      field("language", &R::language).doc(" The language the user writes in: `vi`, `en`, or a language name."),
      field("provider_id", &R::provider_id)
          .optional()
          .doc(" The AI provider to use; the default provider when `None`."),
      field("show_thinking", &R::show_thinking)
          .defaulted()
          .array_default()
          .may_be_omitted()
          .doc(" Whether provider reasoning should be included in the live activity view."),
  };
};

template <>
struct Record<desktop::dto::AgentSessionDto> {
  using R = desktop::dto::AgentSessionDto;
  static constexpr std::string_view name = "AgentSessionDto";
  static constexpr auto fields =
      std::tuple{field("session_id", &R::session_id), field("profile_id", &R::profile_id).optional(),
                 field("mode", &R::mode), field("state", &R::state), field("show_thinking", &R::show_thinking)};
};

template <>
struct Record<desktop::dto::AgentSessionSnapshotDto> {
  using R = desktop::dto::AgentSessionSnapshotDto;
  static constexpr std::string_view name = "AgentSessionSnapshotDto";
  static constexpr auto fields = std::tuple{field("session", &R::session), field("events", &R::events)};
};

template <>
struct Enum<desktop::dto::AgentDraftKind> {
  using E = desktop::dto::AgentDraftKind;
  static constexpr std::string_view name = "AgentDraftKind";
  static constexpr std::array names = {json::name(E::Workflow, "workflow"), json::name(E::Question, "question")};
};

template <>
struct Record<desktop::dto::AgentDraftDto> {
  using R = desktop::dto::AgentDraftDto;
  static constexpr std::string_view name = "AgentDraftDto";
  static constexpr std::string_view doc =
      " The outcome of a prompt: a workflow to review, or a question the user has to answer first.";
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind),
      field("workflow", &R::workflow).optional(),
      field("question", &R::question).optional(),
      field("attempts", &R::attempts),
      field("grounded", &R::grounded)
          .doc(" True when every selector was taken from the live page rather than guessed."),
      field("total_tokens", &R::total_tokens),
  };
};

template <>
struct Record<desktop::dto::Finding> {
  using R = desktop::dto::Finding;
  static constexpr std::string_view name = "Finding";
  static constexpr auto fields = std::tuple{
      field("severity", &R::severity),     field("source", &R::source), field("rule", &R::rule),
      field("node_id", &R::node_id),       field("title", &R::title),   field("detail", &R::detail),
      field("suggestion", &R::suggestion),
  };
};

template <>
struct Record<desktop::dto::WorkflowAnalysisDto> {
  using R = desktop::dto::WorkflowAnalysisDto;
  static constexpr std::string_view name = "WorkflowAnalysisDto";
  static constexpr auto fields = std::tuple{
      field("summary", &R::summary),
      field("findings", &R::findings),
      field("ai_reviewed", &R::ai_reviewed),
      field("ai_error", &R::ai_error)
          .optional()
          .doc(" Why the model's review is missing, when it was asked for and did not run."),
      field("total_tokens", &R::total_tokens),
  };
};

template <>
struct Record<desktop::dto::RunDiagnosisDto> {
  using R = desktop::dto::RunDiagnosisDto;
  static constexpr std::string_view name = "RunDiagnosisDto";
  static constexpr auto fields = std::tuple{
      field("run_id", &R::run_id),
      field("category", &R::category),
      field("cause", &R::cause),
      field("suggestion", &R::suggestion),
      field("node_id", &R::node_id)
          .doc(" The step the diagnosis is about; empty when the run failed outside any step."),
      field("node_label", &R::node_label).optional().doc(" That step's label as the run ran it, when it had one."),
      field("proposed_selector", &R::proposed_selector).optional(),
      field("confidence", &R::confidence),
      field("ai_reviewed", &R::ai_reviewed),
      field("ai_error", &R::ai_error).optional(),
      field("error", &R::error).doc(" The error text the executor reported."),
  };
};

}  // namespace brindlecrest::core::json
