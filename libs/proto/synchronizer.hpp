#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::proto {

class TypeCollection;
struct TypeDescription;

enum class SlaveActorState : std::uint8_t {
  Active,
  Degraded,
  Recovering,
  Replaying,
  SnapshotRestoring,
  Reconnecting,
  Terminated,
};

enum class InputSyncMode : std::uint8_t { Text, Physical };

// Registers the description of InputSyncMode.
const TypeDescription& describe_input_sync_mode(TypeCollection& types);

// Reads the optional mode argument of the synchronizer commands: null gives none, "Text" or
// "Physical" (exact), or an object whose single key names the mode with a null value.
core::Result<std::optional<InputSyncMode>, core::json::JsonError> read_input_sync_mode(const core::json::Value& value);

struct SlaveTelemetrySnapshot {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  std::string profile_id;
  SlaveActorState state = SlaveActorState::Active;
  std::string last_applied_sequence;  // decimal digits
  std::uint64_t sequence_gap_count = 0;
  std::size_t queue_depth = 0;
  std::uint64_t events_coalesced_count = 0;
  std::uint64_t events_dropped_count = 0;
  std::uint64_t events_replayed_count = 0;
  std::uint64_t events_resynced_count = 0;
  double cdp_latency_p50_ms = 0.0;
  double cdp_latency_p95_ms = 0.0;
  double cdp_latency_p99_ms = 0.0;
  friend bool operator==(const SlaveTelemetrySnapshot&, const SlaveTelemetrySnapshot&) = default;
};

struct SynchronizerTelemetrySnapshot {
  // Registers this type and the types it refers to; returns its description.
  static const TypeDescription& type_description(TypeCollection& types);

  std::string session_id;
  std::string master_profile_id;
  std::string master_sequence;  // decimal digits
  double events_captured_per_sec = 0.0;
  std::size_t active_slaves_count = 0;
  std::vector<SlaveTelemetrySnapshot> slaves;

  // Compact JSON text with every key in declaration order; floats always carry a fraction
  // or exponent and non-finite ones are written as null.
  std::string serialize() const;

  friend bool operator==(const SynchronizerTelemetrySnapshot&, const SynchronizerTelemetrySnapshot&) = default;
};

}  // namespace brindlecrest::proto
