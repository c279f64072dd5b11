#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "proto/selector.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::proto {

class TypeCollection;
struct TypeDescription;

// Kinds of selector, most stable first. Descriptive only: candidates are tried in list order.
enum class SelectorType : std::uint8_t {
  TestId,
  StableId,
  AriaLabel,
  AriaRole,
  SemanticText,
  Name,
  Css,
  XPath,
  Relative,
  Coordinate,
};

// How a step found the element it acted on when it was not by the selectors it names: by the
// recorded semantic anchor (its text or label), or at the point where the element was recorded
// (whatever is there now).
enum class TargetFallback : std::uint8_t { Anchor, RecordedPoint };

struct SelectorCandidate {
  std::string selector;
  SelectorType selector_type = SelectorType::Css;
  float confidence = 0.0f;
  friend bool operator==(const SelectorCandidate&, const SelectorCandidate&) = default;
};

// How an element is found again: selectors to try in order, hints, and overall trust.
struct TargetDefinition {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  std::string primary_selector;
  std::optional<std::string> fallback_xpath;
  std::optional<SemanticAnchor> semantic_anchor;
  std::vector<SelectorCandidate> candidates;
  std::optional<std::string> semantic_role;
  std::string tag_name;
  std::optional<std::string> text_hint;
  std::optional<std::string> aria_label;
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::string> frame_context;
  float confidence = 0.0f;

  // From the selector triple recorded with a macro step. Never fails.
  static TargetDefinition from_tri_selector(const TriSelector& selector);
  // From a workflow node's selector configuration. Never fails.
  static TargetDefinition from_selector_config(const SelectorConfig& config);

  friend bool operator==(const TargetDefinition&, const TargetDefinition&) = default;
};

// True when "data-" occurs anywhere in the text (byte-exact).
bool selector_has_data_attribute(std::string_view selector);

// The kind of a primary selector by its untrimmed prefix.
SelectorType classify_primary_selector(std::string_view selector);

// An XPath 1.0 string literal holding `text` unchanged, for any text: double quotes, else
// single quotes, else concat() of single-quoted pieces around each single quote.
std::string xpath_string_literal(std::string_view text);

// "viewport:(u,v)" with three decimals each.
std::string viewport_coordinate(const NormalizedPoint& point);

struct TargetValidationStatus {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct FoundUnique {
    std::optional<BoundingBox> bounding_box;
    bool is_interactive = false;
    friend bool operator==(const FoundUnique&, const FoundUnique&) = default;
  };
  struct FoundMultiple {
    std::uint64_t match_count = 0;
    friend bool operator==(const FoundMultiple&, const FoundMultiple&) = default;
  };
  struct FoundNotInteractable {
    std::string reason;
    friend bool operator==(const FoundNotInteractable&, const FoundNotInteractable&) = default;
  };
  struct ContextMismatch {
    std::string expected;
    std::string actual;
    friend bool operator==(const ContextMismatch&, const ContextMismatch&) = default;
  };
  std::variant<NotFound, FoundUnique, FoundMultiple, FoundNotInteractable, ContextMismatch> value;
  friend bool operator==(const TargetValidationStatus&, const TargetValidationStatus&) = default;
};

struct TargetValidationResult {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  TargetValidationStatus status;
  std::optional<SelectorCandidate> matched_candidate;
  std::uint64_t match_count = 0;
  bool is_visible = false;
  bool is_enabled = false;
  std::optional<BoundingBox> bounding_box;
  std::vector<std::string> diagnostics;
  friend bool operator==(const TargetValidationResult&, const TargetValidationResult&) = default;
};

struct TargetRepairOutcome {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  bool repaired = false;
  std::optional<TargetDefinition> repaired_target;
  float confidence = 0.0f;
  std::string original_selector;
  std::optional<std::string> new_primary_selector;
  std::string reasoning;
  std::vector<std::string> diagnostics;
  friend bool operator==(const TargetRepairOutcome&, const TargetRepairOutcome&) = default;
};

enum class DiagnosticSeverity : std::uint8_t { Info, Warning, Error };
enum class DiagnosticCategory : std::uint8_t {
  FragileSelector,
  FixedSleep,
  MissingWait,
  AmbiguousTarget,
  RepeatedAction,
  UnsafeNavigation,
  BrittleCoordinate,
  MissingTarget,
};

struct MacroDiagnostic {
  std::uint64_t action_index = 0;
  std::string action_id;
  DiagnosticSeverity severity = DiagnosticSeverity::Info;
  DiagnosticCategory category = DiagnosticCategory::FragileSelector;
  std::string message;
  std::optional<std::string> suggestion;
  friend bool operator==(const MacroDiagnostic&, const MacroDiagnostic&) = default;
};

struct MacroHealthReport {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  std::uint32_t score = 100;
  std::uint64_t total_actions = 0;
  std::uint64_t fragile_selectors_count = 0;
  std::uint64_t fixed_sleeps_count = 0;
  std::uint64_t semantic_waits_count = 0;
  std::vector<MacroDiagnostic> diagnostics;
  friend bool operator==(const MacroHealthReport&, const MacroHealthReport&) = default;
};

}  // namespace brindlecrest::proto
