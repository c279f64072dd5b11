#include "proto/synchronizer.hpp"

#include "core/json/errors.hpp"
#include "proto/record_tables_macro.hpp"

namespace brindlecrest::proto {
namespace {

namespace json = core::json;

// The names come from the mode's table; the reader stays by hand because its refusal of a
// non-null value is worded "unit variant", where the codec's says "unit".
using ModeCodec = json::Codec<InputSyncMode>;

core::Result<InputSyncMode, json::JsonError> mode_by_name(std::string_view name) {
  if (auto mode = ModeCodec::lookup(name)) return *mode;
  return core::Err(json::JsonError(json::unknown_variant(name, ModeCodec::accepted())));
}

}  // namespace

core::Result<std::optional<InputSyncMode>, json::JsonError> read_input_sync_mode(const json::Value& value) {
  if (value.is_null()) return std::optional<InputSyncMode>();
  if (const std::string* s = value.if_string()) {
    auto mode = mode_by_name(*s);
    if (!mode) return core::Err(std::move(mode).error());
    return std::optional<InputSyncMode>(*mode);
  }
  if (const json::Object* o = value.if_object()) {
    if (o->size() != 1) {
      return core::Err(json::JsonError(json::invalid_value(json::kFoundMap, "map with a single key")));
    }
    const json::Member& m = (*o)[0];
    auto mode = mode_by_name(m.key);
    if (!mode) return core::Err(std::move(mode).error());
    if (!m.value.is_null()) {
      return core::Err(json::JsonError(json::invalid_type(json::found_text(m.value), "unit variant")));
    }
    return std::optional<InputSyncMode>(*mode);
  }
  return core::Err(json::JsonError(json::invalid_type(json::found_text(value), "string or map")));
}

std::string SynchronizerTelemetrySnapshot::serialize() const { return json::write_text(*this); }

}  // namespace brindlecrest::proto
