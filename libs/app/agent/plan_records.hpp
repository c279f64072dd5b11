#pragma once

// The records a model's tool calls carry in their argument text, read by one rule set: the
// planner's plan and question, the session tools' arguments, the diagnosis and review reports.
// Every text is kept exactly as sent; callers trim and check.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/llm/chat.hpp"
#include "app/llm/llm_error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace brindlecrest::app::agent {

struct PlanParameter {
  std::string name;
  std::string label;
  friend bool operator==(const PlanParameter&, const PlanParameter&) = default;
};

struct RawPlanStep {
  std::string action;
  std::string selector;
  std::string label;
  std::string value;
  friend bool operator==(const RawPlanStep&, const RawPlanStep&) = default;
};

struct RawWorkflowPlan {
  std::string name;
  std::string description;
  std::vector<PlanParameter> parameters;
  std::vector<RawPlanStep> steps;
  friend bool operator==(const RawWorkflowPlan&, const RawWorkflowPlan&) = default;
};

struct AskArgs {
  std::string question;
};
struct WorkflowIdArgs {
  std::string workflow_id;
};
struct RunIdArgs {
  std::string run_id;
};
struct UrlArgs {
  std::string url;
};
struct ElementArgs {
  std::string element;
};
struct TypeArgs {
  std::string element;
  std::string text;
  std::string parameter_label;
};
struct ScrollArgs {
  double delta_y = 0.0;
};
struct WaitArgs {
  std::uint64_t ms = 0;
};

struct ReportedDiagnosis {
  std::string category;
  std::string cause;
  std::string suggestion;
  std::string element_ref;
  std::int64_t confidence = 0;
};

struct ReportedFinding {
  std::string severity;
  std::string node_id;
  std::string title;
  std::string detail;
  std::string suggestion;
};

struct ReportedFindings {
  std::string summary;
  std::vector<ReportedFinding> findings;
};

// Reads one record from a tool call's argument text: exactly one JSON value (object or array
// form), white space after it only. The error's display() ends with the position.
template <class T>
core::Result<T, core::json::JsonError> read_tool_arguments(std::string_view arguments) {
  return core::json::from_text<T>(arguments);
}

// "arguments of tool call '<name>' are not valid: <reader's text>".
std::string bad_arguments_text(std::string_view tool_name, const core::json::JsonError& error);

// The same reading as an unreadable model answer, the form the planner, the review and the
// diagnosis report a broken call in.
template <class T>
llm::LlmResult<T> read_call_arguments(const llm::ToolCall& call) {
  auto read = read_tool_arguments<T>(call.arguments);
  if (!read) return core::Err(llm::LlmError::unreadable_response(bad_arguments_text(call.name, read.error())));
  return std::move(*read);
}

// One line per listed item for the model; parts joined by " | ".
struct ProfileListing {
  std::string id;
  std::string name;
  std::string group_id;
  bool running = false;
  bool has_proxy = false;
};
struct WorkflowListing {
  std::string id;
  std::string name;
  std::size_t node_count = 0;
  std::vector<std::string> parameter_names;
};
struct RunListing {
  std::string id;
  std::string workflow_name;  // the workflow id when the workflow cannot be loaded
  std::string status;
  std::string updated_at;
  std::string failure;  // empty when the run has none
};
std::string profile_line(const ProfileListing& profile);
std::string workflow_line(const WorkflowListing& workflow);
std::string run_line(const RunListing& run);

}  // namespace brindlecrest::app::agent

namespace brindlecrest::core::json {

template <>
struct Record<app::agent::PlanParameter> {
  using R = app::agent::PlanParameter;
  static constexpr std::string_view name = "PlanParameter";
  static constexpr auto fields = std::tuple{field("name", &R::name), field("label", &R::label)};
};
template <>
struct Record<app::agent::RawPlanStep> {
  using R = app::agent::RawPlanStep;
  static constexpr std::string_view name = "RawPlanStep";
  static constexpr auto fields = std::tuple{
      field("action", &R::action),
      field("selector", &R::selector).defaulted().array_default(),
      field("label", &R::label).defaulted().array_default(),
      field("value", &R::value).defaulted().array_default(),
  };
};
template <>
struct Record<app::agent::RawWorkflowPlan> {
  using R = app::agent::RawWorkflowPlan;
  static constexpr std::string_view name = "RawWorkflowPlan";
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("description", &R::description).defaulted().array_default(),
      field("parameters", &R::parameters).defaulted().array_default(),
      field("steps", &R::steps),
  };
};

template <>
struct Record<app::agent::AskArgs> {
  using R = app::agent::AskArgs;
  static constexpr std::string_view name = "AskArgs";
  static constexpr auto fields = std::tuple{field("question", &R::question)};
};
template <>
struct Record<app::agent::WorkflowIdArgs> {
  using R = app::agent::WorkflowIdArgs;
  static constexpr std::string_view name = "WorkflowIdArgs";
  static constexpr auto fields = std::tuple{field("workflow_id", &R::workflow_id)};
};
template <>
struct Record<app::agent::RunIdArgs> {
  using R = app::agent::RunIdArgs;
  static constexpr std::string_view name = "RunIdArgs";
  static constexpr auto fields = std::tuple{field("run_id", &R::run_id)};
};
template <>
struct Record<app::agent::UrlArgs> {
  using R = app::agent::UrlArgs;
  static constexpr std::string_view name = "UrlArgs";
  static constexpr auto fields = std::tuple{field("url", &R::url)};
};
template <>
struct Record<app::agent::ElementArgs> {
  using R = app::agent::ElementArgs;
  static constexpr std::string_view name = "ElementArgs";
  static constexpr auto fields = std::tuple{field("element", &R::element)};
};
template <>
struct Record<app::agent::TypeArgs> {
  using R = app::agent::TypeArgs;
  static constexpr std::string_view name = "TypeArgs";
  static constexpr auto fields =
      std::tuple{field("element", &R::element), field("text", &R::text), field("parameter_label", &R::parameter_label)};
};
template <>
struct Record<app::agent::ScrollArgs> {
  using R = app::agent::ScrollArgs;
  static constexpr std::string_view name = "ScrollArgs";
  static constexpr auto fields = std::tuple{field("delta_y", &R::delta_y)};
};
template <>
struct Record<app::agent::WaitArgs> {
  using R = app::agent::WaitArgs;
  static constexpr std::string_view name = "WaitArgs";
  static constexpr auto fields = std::tuple{field("ms", &R::ms)};
};
template <>
struct Record<app::agent::ReportedDiagnosis> {
  using R = app::agent::ReportedDiagnosis;
  static constexpr std::string_view name = "ReportedDiagnosis";
  static constexpr auto fields = std::tuple{
      field("category", &R::category).defaulted().array_default(),
      field("cause", &R::cause).defaulted().array_default(),
      field("suggestion", &R::suggestion).defaulted().array_default(),
      field("element_ref", &R::element_ref).defaulted().array_default(),
      field("confidence", &R::confidence).defaulted().array_default(),
  };
};
template <>
struct Record<app::agent::ReportedFinding> {
  using R = app::agent::ReportedFinding;
  static constexpr std::string_view name = "ReportedFinding";
  static constexpr auto fields = std::tuple{
      field("severity", &R::severity).defaulted().array_default(),
      field("node_id", &R::node_id).defaulted().array_default(),
      field("title", &R::title).defaulted().array_default(),
      field("detail", &R::detail).defaulted().array_default(),
      field("suggestion", &R::suggestion).defaulted().array_default(),
  };
};
template <>
struct Record<app::agent::ReportedFindings> {
  using R = app::agent::ReportedFindings;
  static constexpr std::string_view name = "ReportedFindings";
  static constexpr auto fields = std::tuple{
      field("summary", &R::summary).defaulted().array_default(),
      field("findings", &R::findings).defaulted().array_default(),
  };
};

}  // namespace brindlecrest::core::json
