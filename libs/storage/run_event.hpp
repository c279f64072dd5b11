#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "proto/codec/step_outcome_json.hpp"

namespace brindlecrest::storage {

// Why a step failed and how it ended: the automation model's records, in the layout the
// journal stores them.
using ErrorCode = proto::codec::ErrorCode;
using StepOutcome = proto::codec::StepOutcome;

namespace run_payload {
using RunStarted = proto::codec::RunStarted;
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
  using Variant =
      std::variant<run_payload::RunStarted, run_payload::RunCompleted, run_payload::RunFailed, run_payload::RunCanceled,
                   run_payload::StepStarted, run_payload::StepCompleted, run_payload::StepFailed, run_payload::Custom>;
  Variant value;

  std::string serialize() const;
  static core::Result<RunEventPayload, core::json::JsonError> deserialize(std::string_view text);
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
