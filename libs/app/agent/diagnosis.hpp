#pragma once

// Why a workflow run failed, in one of eight categories with a cause and a suggestion: keyword
// rules on the failed step's error text, and the forced tool a model reports its own diagnosis
// through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/llm/chat.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "core/json/record.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::app::agent::diagnose {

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

// "element_not_found", ...
std::string_view category_wire_name(FailureCategory category);
// The text the front end shows for the category; empty for Unknown.
std::string_view category_description(FailureCategory category);
// A model's category text, trimmed and ASCII lower-cased; anything not a wire name is Unknown.
FailureCategory parse_category(std::string_view text);

struct DiagnosisInput {
  proto::WorkflowDefinition workflow;
  std::string error;
  std::optional<std::string> failed_step_id;
  std::optional<browser::page_snapshot::PageSnapshot> page;
};

struct Diagnosis {
  std::string cause;
  std::string suggestion;
  std::string node_id;
  std::optional<proto::SelectorConfig> proposed_selector;
  std::optional<std::string> ai_error;
  llm::TokenUsage usage;
  bool ai_reviewed = false;
  FailureCategory category = FailureCategory::Unknown;
  std::uint8_t confidence = 20;
};

// The category of an error text: keyword groups tested in a fixed order on the lower-cased text.
FailureCategory classify_error_text(std::string_view error);
// The rule diagnosis: the category's texts, the step id, confidence 55 (20 for Unknown).
Diagnosis classify_failure(const DiagnosisInput& input);

std::string_view cause_text(FailureCategory category);
std::string_view suggestion_text(FailureCategory category);

inline constexpr std::string_view kReportDiagnosisTool = "report_diagnosis";
llm::ToolDefinition report_diagnosis_tool();

// The first 16 hex digits of a new random UUID: the marker nonce of one prompt's untrusted blocks.
std::string short_id();

}  // namespace brindlecrest::app::agent::diagnose

namespace brindlecrest::core::json {
template <>
struct Enum<app::agent::diagnose::FailureCategory> {
  using E = app::agent::diagnose::FailureCategory;
  static constexpr std::string_view name = "FailureCategory";
  static constexpr std::string_view module = "brindlecrest_app::agent::diagnose";
  static constexpr std::array names = {
      json::name(E::ElementNotFound, "element_not_found"), json::name(E::Timeout, "timeout"),
      json::name(E::Navigation, "navigation"),            json::name(E::Network, "network"),
      json::name(E::Blocked, "blocked"),                  json::name(E::BrowserGone, "browser_gone"),
      json::name(E::Workflow, "workflow"),                json::name(E::Unknown, "unknown"),
  };
};
}  // namespace brindlecrest::core::json
