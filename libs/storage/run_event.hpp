#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::storage {

// Why a step failed; written as the name.
enum class ErrorCode {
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
std::string_view error_code_name(ErrorCode code);
std::optional<ErrorCode> error_code_from_name(std::string_view name);

// How a step ended: {"status":<variant>,"details":{...}}.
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

  std::string serialize() const;
  void append_to(std::string& out) const;
  // The literal null gives none.
  static core::Result<std::optional<StepOutcome>, std::string> deserialize(std::string_view text);

  friend bool operator==(const StepOutcome&, const StepOutcome&) = default;
};

namespace run_payload {
struct RunStarted {
  std::string workflow_id;
  friend bool operator==(const RunStarted&, const RunStarted&) = default;
};
struct RunCompleted {
  std::uint64_t total_steps = 0;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const RunCompleted&, const RunCompleted&) = default;
};
struct RunFailed {
  std::string error;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const RunFailed&, const RunFailed&) = default;
};
struct RunCanceled {
  std::string reason;
  friend bool operator==(const RunCanceled&, const RunCanceled&) = default;
};
struct StepStarted {
  std::string step_id;
  std::string node_type;
  friend bool operator==(const StepStarted&, const StepStarted&) = default;
};
struct StepCompleted {
  std::string step_id;
  std::uint64_t duration_ms = 0;
  std::optional<StepOutcome> outcome;
  friend bool operator==(const StepCompleted&, const StepCompleted&) = default;
};
struct StepFailed {
  std::string step_id;
  std::string error;
  std::uint32_t retry_count = 0;
  friend bool operator==(const StepFailed&, const StepFailed&) = default;
};
struct Custom {
  core::json::Value data;
  friend bool operator==(const Custom&, const Custom&) = default;
};
}  // namespace run_payload

// What happened in a run: {"type":<variant>,"data":{...}}, the text of a `run_events.payload`.
struct RunEventPayload {
  using Variant = std::variant<run_payload::RunStarted, run_payload::RunCompleted, run_payload::RunFailed,
                               run_payload::RunCanceled, run_payload::StepStarted, run_payload::StepCompleted,
                               run_payload::StepFailed, run_payload::Custom>;
  Variant value;

  std::string_view type_name() const;
  std::string serialize() const;
  static core::Result<RunEventPayload, std::string> deserialize(std::string_view text);
  core::json::Value to_value() const;

  // What the journal returns in place of a payload it cannot read.
  static RunEventPayload fallback(std::string error, std::string raw_payload);

  friend bool operator==(const RunEventPayload&, const RunEventPayload&) = default;
};

// One journal entry as the rest of the system sees it.
struct RunEvent {
  std::string run_id;
  std::string workflow_id;
  std::optional<std::string> profile_id;
  std::uint64_t sequence = 0;
  std::string timestamp;
  RunEventPayload payload;

  std::string serialize() const;
  static std::string serialize_list(const std::vector<RunEvent>& events);
  core::json::Value to_value() const;

  friend bool operator==(const RunEvent&, const RunEvent&) = default;
};

}  // namespace brindlecrest::storage
