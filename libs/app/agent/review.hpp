#pragma once

// The fixed review of a workflow: twelve rules that read the graph without running it, each
// point a Finding; and the forced tool through which a model adds findings of its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/llm/chat.hpp"
#include "core/json/record.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::app::agent::analyze {

// Ordered Error < Warning < Info for sorting.
enum class Severity : std::uint8_t { Error, Warning, Info };
enum class FindingSource : std::uint8_t { Rule, Ai };

struct Finding {
  Severity severity = Severity::Info;
  FindingSource source = FindingSource::Rule;
  std::string rule;
  std::string node_id;  // empty: the whole workflow
  std::string title;
  std::string detail;
  std::string suggestion;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// The fixed review, in node order. Cannot fail: malformed parts become findings.
std::vector<Finding> review_rules(const proto::WorkflowDefinition& workflow);
// Appends at most one selector finding for the node.
void lint_selector(std::string_view node_id, const proto::SelectorConfig& selector, std::vector<Finding>& out);

inline constexpr std::string_view kReportFindingsTool = "report_findings";
llm::ToolDefinition report_findings_tool();

}  // namespace brindlecrest::app::agent::analyze

namespace brindlecrest::core::json {
template <>
struct Enum<app::agent::analyze::Severity> {
  using E = app::agent::analyze::Severity;
  static constexpr std::string_view name = "Severity";
  static constexpr std::string_view module = "brindlecrest_app::agent::analyze";
  static constexpr std::array names = {json::name(E::Error, "error"), json::name(E::Warning, "warning"),
                                       json::name(E::Info, "info")};
};
template <>
struct Enum<app::agent::analyze::FindingSource> {
  using E = app::agent::analyze::FindingSource;
  static constexpr std::string_view name = "FindingSource";
  static constexpr std::string_view module = "brindlecrest_app::agent::analyze";
  static constexpr std::array names = {json::name(E::Rule, "rule"), json::name(E::Ai, "ai")};
};
template <>
struct Record<app::agent::analyze::Finding> {
  using R = app::agent::analyze::Finding;
  static constexpr std::string_view name = "Finding";
  static constexpr std::string_view module = "brindlecrest_app::agent::analyze";
  static constexpr auto fields = std::tuple{
      field("severity", &R::severity),
      field("source", &R::source),
      field("rule", &R::rule).doc("Stable identifier of the rule, or `ai` for a model finding."),
      field("node_id", &R::node_id).doc("The node the finding is about; empty when it concerns the whole workflow."),
      field("title", &R::title),
      field("detail", &R::detail),
      field("suggestion", &R::suggestion),
  };
};
}  // namespace brindlecrest::core::json
