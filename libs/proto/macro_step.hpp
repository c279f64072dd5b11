#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "proto/macro.hpp"
#include "proto/selector.hpp"

namespace brindlecrest::proto {

class TypeCollection;
struct TypeDescription;

// What a canonical step does; the variant index equals the MacroActionType code.
struct MacroStepPayload {
  struct Navigate {
    std::string url;
    friend bool operator==(const Navigate&, const Navigate&) = default;
  };
  struct Click {
    TriSelector selector;
    friend bool operator==(const Click&, const Click&) = default;
  };
  struct DoubleClick {
    TriSelector selector;
    friend bool operator==(const DoubleClick&, const DoubleClick&) = default;
  };
  struct Hover {
    TriSelector selector;
    friend bool operator==(const Hover&, const Hover&) = default;
  };
  struct TypeText {
    std::optional<TriSelector> selector;
    std::string text;
    bool is_masked = false;
    std::optional<std::string> variable_name;
    std::uint32_t typing_delay_ms = 0;
    friend bool operator==(const TypeText&, const TypeText&) = default;
  };
  struct Keypress {
    std::string key;
    std::optional<TriSelector> selector;
    friend bool operator==(const Keypress&, const Keypress&) = default;
  };
  struct Scroll {
    std::int32_t delta_x = 0;
    std::int32_t delta_y = 0;
    std::optional<TriSelector> selector;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  struct Sleep {
    std::uint32_t duration_ms = 0;
    std::optional<std::uint32_t> jitter_ms;
    friend bool operator==(const Sleep&, const Sleep&) = default;
  };
  struct WaitElement {
    TriSelector selector;
    std::uint32_t timeout_ms = 0;
    friend bool operator==(const WaitElement&, const WaitElement&) = default;
  };
  struct ExtractText {
    TriSelector selector;
    std::optional<std::string> variable_name;
    friend bool operator==(const ExtractText&, const ExtractText&) = default;
  };

  using Value =
      std::variant<Navigate, Click, DoubleClick, Hover, TypeText, Keypress, Scroll, Sleep, WaitElement, ExtractText>;
  Value value;

  MacroActionType type() const { return static_cast<MacroActionType>(value.index()); }
  // "Navigate", "DoubleClick", ...: the display text used in messages.
  std::string_view name() const { return variant_name(type()); }

  friend bool operator==(const MacroStepPayload&, const MacroStepPayload&) = default;
};

enum class ValidationPhase : std::uint8_t { Structural, Semantic };
enum class ValidationLevel : std::uint8_t { Error, Warning, Info };
enum class MacroErrorCategory : std::uint8_t {
  ValidationError,
  SchemaError,
  SelectorError,
  NavigationError,
  Timeout,
  RuntimeError,
  UserStopped,
};

struct MacroValidationIssue {
  std::string step_id;
  std::uint32_t step_order = 0;
  ValidationPhase phase = ValidationPhase::Structural;
  ValidationLevel level = ValidationLevel::Error;
  std::string code;
  std::string message;
  friend bool operator==(const MacroValidationIssue&, const MacroValidationIssue&) = default;
};

struct MacroStep {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  std::string id;
  std::uint32_t order = 0;
  std::string description;
  MacroStepPayload payload;
  std::uint32_t timeout_ms = 0;
  bool is_optional = false;
  bool is_disabled = false;

  // Converts the older flat action; unknown type codes become a navigation.
  static MacroStep from_action(const MacroAction& action);
  static MacroStep from_action_owned(MacroAction&& action);

  // The step checks: a stable identity, and what the payload needs to do its work.
  std::vector<MacroValidationIssue> semantic_issues() const;

  friend bool operator==(const MacroStep&, const MacroStep&) = default;
};

// A step as the single-step command receives it: canonical, or in the older form.
struct MacroStepInput {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  std::variant<MacroStep, MacroAction> value;

  // A Step is returned unchanged; an Action is converted.
  MacroStep into_step() &&;
};

struct MacroValidationReport {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  bool is_valid = true;
  std::uint64_t total_steps = 0;
  std::uint64_t error_count = 0;
  std::uint64_t warning_count = 0;
  std::vector<MacroValidationIssue> issues;

  static MacroValidationReport for_sequence(const MacroSequence& sequence);

  friend bool operator==(const MacroValidationReport&, const MacroValidationReport&) = default;
};

struct MacroPlanStep {
  std::string step_id;
  std::uint32_t original_order = 0;
  std::uint64_t execution_index = 0;
  MacroStep action;
  bool is_optional = false;
  friend bool operator==(const MacroPlanStep&, const MacroPlanStep&) = default;
};

struct MacroExecutionPlan {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  std::string sequence_id;
  std::string sequence_name;
  std::string profile_id;
  std::uint64_t total_sequence_steps = 0;
  std::vector<MacroPlanStep> runnable_steps;
  std::vector<std::string> skipped_step_ids;
  std::vector<std::string> invalid_step_ids;

  struct WithReport;
  // The frozen plan and the report it was built from.
  static WithReport from_sequence(const MacroSequence& sequence);

  friend bool operator==(const MacroExecutionPlan&, const MacroExecutionPlan&) = default;
};

struct MacroExecutionPlan::WithReport {
  MacroExecutionPlan plan;
  MacroValidationReport report;
};

// The identity each stored action goes by in reports and plans: its id, or for an empty id
// "step-" and its 1-based stored position, made unique against every other identity of the
// sequence so an unnamed action can never be mistaken for a real one.
std::vector<std::string> working_identities(const MacroSequence& sequence);

}  // namespace brindlecrest::proto
