#include "proto/synchronizer.hpp"

#include <array>

#include "core/json/errors.hpp"

namespace brindlecrest::proto {
namespace {

namespace json = core::json;

void key(std::string& out, std::string_view k, bool first = false) {
  if (!first) out.push_back(',');
  json::append_string(out, k);
  out.push_back(':');
}

json::JsonError data_error(std::string message) {
  return json::JsonError{json::JsonErrorKind::Data, std::move(message), 0, 0};
}

constexpr std::array<std::string_view, 2> kModeNames = {"Text", "Physical"};

core::Result<InputSyncMode, json::JsonError> mode_by_name(std::string_view name) {
  if (name == "Text") return InputSyncMode::Text;
  if (name == "Physical") return InputSyncMode::Physical;
  return core::Err(data_error(json::unknown_variant(name, kModeNames)));
}

}  // namespace

std::string_view variant_name(SlaveActorState s) {
  static constexpr std::string_view kNames[] = {"Active",            "Degraded",     "Recovering", "Replaying",
                                                "SnapshotRestoring", "Reconnecting", "Terminated"};
  return kNames[static_cast<std::size_t>(s)];
}

std::string_view variant_name(InputSyncMode m) { return kModeNames[static_cast<std::size_t>(m)]; }

core::Result<std::optional<InputSyncMode>, json::JsonError> read_input_sync_mode(const json::Value& value) {
  if (value.is_null()) return std::optional<InputSyncMode>();
  if (const std::string* s = value.if_string()) {
    auto mode = mode_by_name(*s);
    if (!mode) return core::Err(std::move(mode).error());
    return std::optional<InputSyncMode>(*mode);
  }
  if (const json::Object* o = value.if_object()) {
    if (o->size() != 1) {
      return core::Err(data_error(json::invalid_value(json::kFoundMap, "map with a single key")));
    }
    const json::Member& m = (*o)[0];
    auto mode = mode_by_name(m.key);
    if (!mode) return core::Err(std::move(mode).error());
    if (!m.value.is_null()) {
      return core::Err(data_error(json::invalid_type(json::found_text(m.value), "unit variant")));
    }
    return std::optional<InputSyncMode>(*mode);
  }
  return core::Err(data_error(json::invalid_type(json::found_text(value), "string or map")));
}

std::string SynchronizerTelemetrySnapshot::serialize() const {
  std::string out = "{";
  key(out, "session_id", true);
  json::append_string(out, session_id);
  key(out, "master_profile_id");
  json::append_string(out, master_profile_id);
  key(out, "master_sequence");
  json::append_string(out, master_sequence);
  key(out, "events_captured_per_sec");
  json::append_f64(out, events_captured_per_sec);
  key(out, "active_slaves_count");
  json::append_u64(out, active_slaves_count);
  key(out, "slaves");
  out.push_back('[');
  for (std::size_t i = 0; i < slaves.size(); ++i) {
    const SlaveTelemetrySnapshot& s = slaves[i];
    if (i) out.push_back(',');
    out.push_back('{');
    key(out, "profile_id", true);
    json::append_string(out, s.profile_id);
    key(out, "state");
    json::append_string(out, variant_name(s.state));
    key(out, "last_applied_sequence");
    json::append_string(out, s.last_applied_sequence);
    key(out, "sequence_gap_count");
    json::append_u64(out, s.sequence_gap_count);
    key(out, "queue_depth");
    json::append_u64(out, s.queue_depth);
    key(out, "events_coalesced_count");
    json::append_u64(out, s.events_coalesced_count);
    key(out, "events_dropped_count");
    json::append_u64(out, s.events_dropped_count);
    key(out, "events_replayed_count");
    json::append_u64(out, s.events_replayed_count);
    key(out, "events_resynced_count");
    json::append_u64(out, s.events_resynced_count);
    key(out, "cdp_latency_p50_ms");
    json::append_f64(out, s.cdp_latency_p50_ms);
    key(out, "cdp_latency_p95_ms");
    json::append_f64(out, s.cdp_latency_p95_ms);
    key(out, "cdp_latency_p99_ms");
    json::append_f64(out, s.cdp_latency_p99_ms);
    out.push_back('}');
  }
  out += "]}";
  return out;
}

}  // namespace brindlecrest::proto
