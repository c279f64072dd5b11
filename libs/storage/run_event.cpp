#include "storage/run_event.hpp"

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "proto/record_tables.hpp"  // the identifier codec
#include "storage/stored_json.hpp"

namespace brindlecrest::core::json {

namespace rp = storage::run_payload;

template <>
struct Record<rp::RunCompleted> {
  static constexpr std::string_view name = "RunCompleted";
  static constexpr auto fields = std::tuple{field("total_steps", &rp::RunCompleted::total_steps),
                                            field("duration_ms", &rp::RunCompleted::duration_ms)};
};
template <>
struct Record<rp::RunFailed> {
  static constexpr std::string_view name = "RunFailed";
  static constexpr auto fields =
      std::tuple{field("error", &rp::RunFailed::error), field("duration_ms", &rp::RunFailed::duration_ms)};
};
template <>
struct Record<rp::RunCanceled> {
  static constexpr std::string_view name = "RunCanceled";
  static constexpr auto fields = std::tuple{field("reason", &rp::RunCanceled::reason)};
};
template <>
struct Record<rp::StepStarted> {
  static constexpr std::string_view name = "StepStarted";
  static constexpr auto fields =
      std::tuple{field("step_id", &rp::StepStarted::step_id), field("node_type", &rp::StepStarted::node_type)};
};
template <>
struct Record<rp::StepCompleted> {
  using R = rp::StepCompleted;
  static constexpr std::string_view name = "StepCompleted";
  static constexpr auto fields = std::tuple{field("step_id", &R::step_id), field("duration_ms", &R::duration_ms),
                                            field("outcome", &R::outcome).optional().omit_when_absent()};
};
template <>
struct Record<rp::StepFailed> {
  using R = rp::StepFailed;
  static constexpr std::string_view name = "StepFailed";
  static constexpr auto fields =
      std::tuple{field("step_id", &R::step_id), field("error", &R::error), field("retry_count", &R::retry_count)};
};
template <>
struct Record<rp::Custom> {
  static constexpr std::string_view name = "Custom";
  static constexpr auto fields = std::tuple{field("data", &rp::Custom::data)};
};
template <>
struct Enum<storage::RunEventPayload::Variant> {
  static constexpr std::string_view name = "RunEventPayload";
  static constexpr auto layout = adjacent("type", "data");
  static constexpr auto variants = std::tuple{
      struct_variant<rp::RunStarted>("RunStarted"),   struct_variant<rp::RunCompleted>("RunCompleted"),
      struct_variant<rp::RunFailed>("RunFailed"),     struct_variant<rp::RunCanceled>("RunCanceled"),
      struct_variant<rp::StepStarted>("StepStarted"), struct_variant<rp::StepCompleted>("StepCompleted"),
      struct_variant<rp::StepFailed>("StepFailed"),   struct_variant<rp::Custom>("Custom"),
  };
};

}  // namespace brindlecrest::core::json

namespace brindlecrest::storage {

namespace {

// The journal's payload texts may nest one level deeper than the model's own documents.
constexpr std::size_t kPayloadMaxDepth = 128;

}  // namespace

std::string RunEventPayload::serialize() const { return core::json::write_text(value); }

core::Result<RunEventPayload, core::json::JsonError> RunEventPayload::deserialize(std::string_view text) {
  core::json::TextReader reader(text, kPayloadMaxDepth);
  auto read = TRY(core::json::read_text<Variant>(reader));
  TRY(reader.finish());
  return RunEventPayload{std::move(read)};
}

core::json::Value RunEventPayload::to_value() const { return core::json::write_value(value); }

RunEventPayload RunEventPayload::fallback(std::string error, std::string raw_payload) {
  // Object keys are kept sorted, so "error" precedes "raw_payload" in the written form.
  core::json::Value data =
      core::json::Value::object({{"error", std::move(error)}, {"raw_payload", std::move(raw_payload)}});
  return RunEventPayload{run_payload::Custom{std::move(data)}};
}

std::string RunEvent::serialize() const {
  std::string out = "{\"run_id\":";
  json::write_string(out, run_id);
  out += ",\"workflow_id\":";
  json::write_string(out, workflow_id);
  out += ",\"profile_id\":";
  if (profile_id) json::write_string(out, *profile_id);
  else out += "null";
  out += ",\"sequence\":";
  core::json::append_u64(out, sequence);
  out += ",\"timestamp\":";
  json::write_string(out, timestamp);
  out += ",\"payload\":";
  core::json::append_text(out, payload.value);
  out += '}';
  return out;
}

std::string RunEvent::serialize_list(const std::vector<RunEvent>& events) {
  std::string out = "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i) out += ',';
    out += events[i].serialize();
  }
  out += ']';
  return out;
}

core::json::Value RunEvent::to_value() const {
  return core::json::Value::object({
      {"run_id", run_id},
      {"workflow_id", workflow_id},
      {"profile_id", profile_id ? core::json::Value(*profile_id) : core::json::Value(nullptr)},
      {"sequence", sequence},
      {"timestamp", timestamp},
      {"payload", payload.to_value()},
  });
}

}  // namespace brindlecrest::storage
