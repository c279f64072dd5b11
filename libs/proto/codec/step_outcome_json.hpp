/*
 * Defines how a step's end is recorded, together with the tables by which core::json reads and
 * writes it. An outcome is a variant wrapped in a struct, and each alternative has its own Record
 * table, joined by the Enum table of the variant. The tables specialise templates of core::json,
 * so they must be visible before any code instantiates a read or write of these types. A member
 * added to a type also needs a field in its table to appear in the JSON.
 */
#pragma once

// How a step ended, as the run journal and the run events carry it:
// {"status":<variant>,"details":{...}}, codes by name.

#include <optional>
#include <string>
#include <variant>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "proto/id.hpp"

namespace brindlecrest::proto::codec {

// Codes travel by the names in the table below, so the numeric values and their order are not part
// of the JSON. Changing a name there would leave entries already stored under the old one without
// a match.
enum class ErrorCode : std::uint8_t {
  PolicyDenied,
  Timeout,
  BrowserError,
  NavigationFailed,
  SelectorNotFound,
  AssertionFailed,
  EvaluationFailed,
  Cancelled,
  LeaseLost,
  InvalidGraph,
  InvalidStateTransition,
  TypeMismatch,
  Internal,
};

// Success is the first alternative, so a default-constructed outcome is a success without output.
struct StepOutcome {
  struct Success {
    std::optional<core::json::Value> output;
    friend bool operator==(const Success&, const Success&) = default;
  };
  struct Failed {
    ErrorCode error_code = ErrorCode::Internal;
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Skipped {
    std::string reason;
    friend bool operator==(const Skipped&, const Skipped&) = default;
  };
  std::variant<Success, Failed, Skipped> value;
  friend bool operator==(const StepOutcome&, const StepOutcome&) = default;
};

// The content of the journal's run-start entry.
struct RunStarted {
  WorkflowId workflow_id;
  friend bool operator==(const RunStarted&, const RunStarted&) = default;
};

void append_step_outcome(std::string& out, const StepOutcome& outcome);
std::string step_outcome_to_text(const StepOutcome& outcome);
core::json::Value step_outcome_to_value(const StepOutcome& outcome);
core::json::Value run_started_to_value(const RunStarted& content);

// The stored journal's form; errors carry the text position.
core::Result<StepOutcome, core::json::JsonError> step_outcome_from_text(std::string_view text);
core::Result<ErrorCode, core::json::JsonError> error_code_from_text(std::string_view text);
// An optional outcome held by the journal reader (its entry's content came before its tag):
// null gives none.
core::Result<std::optional<StepOutcome>, core::json::JsonError> step_outcome_from_held(const core::json::Content& held);

}  // namespace brindlecrest::proto::codec

namespace brindlecrest::core::json {

// The array's length is deduced from the list, so an enumerator left out here only makes the array
// shorter and is not reported by this declaration.
template <>
struct Enum<proto::codec::ErrorCode> {
  using E = proto::codec::ErrorCode;
  static constexpr std::string_view name = "ErrorCode";
  static constexpr std::array names = {
      json::name(E::PolicyDenied, "PolicyDenied"),
      json::name(E::Timeout, "Timeout"),
      json::name(E::BrowserError, "BrowserError"),
      json::name(E::NavigationFailed, "NavigationFailed"),
      json::name(E::SelectorNotFound, "SelectorNotFound"),
      json::name(E::AssertionFailed, "AssertionFailed"),
      json::name(E::EvaluationFailed, "EvaluationFailed"),
      json::name(E::Cancelled, "Cancelled"),
      json::name(E::LeaseLost, "LeaseLost"),
      json::name(E::InvalidGraph, "InvalidGraph"),
      json::name(E::InvalidStateTransition, "InvalidStateTransition"),
      json::name(E::TypeMismatch, "TypeMismatch"),
      json::name(E::Internal, "Internal"),
  };
};

template <>
struct Record<proto::codec::StepOutcome::Success> {
  using R = proto::codec::StepOutcome::Success;
  static constexpr std::string_view name = "Success";
  // An empty output drops its key altogether, so such a success has {} as its details rather than
  // {"output":null}.
  static constexpr auto fields = std::tuple{field("output", &R::output).optional().omit_when_absent()};
};
template <>
struct Record<proto::codec::StepOutcome::Failed> {
  using R = proto::codec::StepOutcome::Failed;
  static constexpr std::string_view name = "Failed";
  // Unlike the output of a success, neither field is marked optional.
  static constexpr auto fields = std::tuple{field("error_code", &R::error_code), field("message", &R::message)};
};
template <>
struct Record<proto::codec::StepOutcome::Skipped> {
  using R = proto::codec::StepOutcome::Skipped;
  static constexpr std::string_view name = "Skipped";
  static constexpr auto fields = std::tuple{field("reason", &R::reason)};
};
// The specialisation is for the type of the value member, the variant itself, although it goes by
// the name StepOutcome. The layout puts the alternative's name under "status" and its record under
// "details": a timeout is written as
// {"status":"Failed","details":{"error_code":"Timeout","message":"..."}}.
template <>
struct Enum<decltype(proto::codec::StepOutcome::value)> {
  using O = proto::codec::StepOutcome;
  static constexpr std::string_view name = "StepOutcome";
  static constexpr auto layout = adjacent("status", "details");
  static constexpr auto variants = std::tuple{
      struct_variant<O::Success>("Success"),
      struct_variant<O::Failed>("Failed"),
      struct_variant<O::Skipped>("Skipped"),
  };
};
template <>
struct Record<proto::codec::RunStarted> {
  using R = proto::codec::RunStarted;
  static constexpr std::string_view name = "RunStarted";
  static constexpr auto fields = std::tuple{field("workflow_id", &R::workflow_id)};
};

}  // namespace brindlecrest::core::json
