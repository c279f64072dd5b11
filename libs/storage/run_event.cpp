#include "storage/run_event.hpp"

#include <array>

#include <fmt/format.h>

#include "storage/stored_json.hpp"

namespace brindlecrest::storage {

namespace {

using json::Content;
namespace rp = run_payload;

constexpr std::array<std::string_view, 13> kErrorCodes = {
    "PolicyDenied",     "Timeout",      "BrowserError", "NavigationFailed",       "SelectorNotFound",
    "AssertionFailed",  "EvaluationFailed", "Cancelled", "LeaseLost",            "InvalidGraph",
    "InvalidStateTransition", "TypeMismatch", "Internal"};

constexpr std::array<std::string_view, 8> kPayloadVariants = {"RunStarted",  "RunCompleted",  "RunFailed",
                                                              "RunCanceled", "StepStarted",   "StepCompleted",
                                                              "StepFailed",  "Custom"};
constexpr std::array<std::string_view, 3> kOutcomeVariants = {"Success", "Failed", "Skipped"};

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) list += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return fmt::format("unknown variant `{}`, expected one of {}", name, list);
}

// An adjacently tagged value: its tag, its content and whether the content came first.
struct Tagged {
  std::string tag;
  const Content* content = nullptr;
  bool buffered = false;
};

core::Result<Tagged, std::string> read_tagged(const Content& v, std::string_view tag_key, std::string_view content_key,
                                              std::string_view expecting) {
  Tagged out;
  if (v.is_array()) {
    const auto& items = v.array_items();
    if (items.size() != 2) return core::Err(fmt::format("invalid length {}, expected {}", items.size(), expecting));
    out.tag = TRY(json::as_string(items[0]));
    out.content = &items[1];
    return out;
  }
  if (!v.is_object()) return core::Err(json::invalid_type(v, expecting));
  const Content* tag = nullptr;
  for (const auto& m : v.object_members()) {
    if (m.key == tag_key) {
      if (tag) return core::Err(json::duplicate_field(tag_key));
      tag = &m.value;
    } else if (m.key == content_key) {
      if (out.content) return core::Err(json::duplicate_field(content_key));
      out.content = &m.value;
      if (!tag) out.buffered = true;
    }
  }
  if (!tag) return core::Err(json::missing_field(tag_key));
  if (!tag->is_string()) return core::Err(json::invalid_type(*tag, "variant identifier"));
  out.tag = tag->string();
  if (!out.content) return core::Err(json::missing_field(content_key));
  return out;
}

// The fields of a struct variant: an object (keys exact, once each, others skipped) or an array
// of the values in order. Required fields listed in `required`; absent optional ones give null.
core::Result<std::vector<const Content*>, std::string> struct_fields(const Content& v,
                                                                     std::span<const std::string_view> keys,
                                                                     std::string_view expecting,
                                                                     std::size_t optional_from = SIZE_MAX) {
  std::vector<const Content*> out(keys.size(), nullptr);
  if (v.is_array()) {
    const auto& items = v.array_items();
    std::size_t need = std::min(optional_from, keys.size());
    if (items.size() < need || items.size() > keys.size())
      return core::Err(fmt::format("invalid length {}, expected {} with {} elements", items.size(), expecting,
                                   keys.size()));
    for (std::size_t i = 0; i < items.size(); ++i) out[i] = &items[i];
    return out;
  }
  if (!v.is_object()) return core::Err(json::invalid_type(v, expecting));
  out = TRY(json::fields(v, keys));
  for (std::size_t i = 0; i < keys.size() && i < optional_from; ++i)
    if (!out[i]) return core::Err(json::missing_field(keys[i]));
  return out;
}

core::Result<ErrorCode, std::string> read_error_code(const Content& v, bool buffered) {
  if (v.is_string()) {
    if (auto code = error_code_from_name(v.string())) return *code;
    return core::Err(unknown_variant(v.string(), kErrorCodes));
  }
  if (buffered && v.is_u64()) {
    if (v.u64_value() < kErrorCodes.size()) return static_cast<ErrorCode>(v.u64_value());
    return core::Err(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 13", v.u64_value()));
  }
  return core::Err(json::invalid_type(v, "variant identifier"));
}

core::Result<std::optional<StepOutcome>, std::string> read_outcome(const Content& v) {
  if (v.is_null()) return std::optional<StepOutcome>();
  auto t = TRY(read_tagged(v, "status", "details", "adjacently tagged enum StepOutcome"));
  StepOutcome o;
  if (t.tag == "Success") {
    static constexpr std::string_view keys[] = {"output"};
    auto f = TRY(struct_fields(*t.content, keys, "struct variant StepOutcome::Success", 0));
    StepOutcome::Success s;
    if (f[0] && !f[0]->is_null()) s.output = core::json::to_value(*f[0]);
    o.value = std::move(s);
  } else if (t.tag == "Failed") {
    static constexpr std::string_view keys[] = {"error_code", "message"};
    auto f = TRY(struct_fields(*t.content, keys, "struct variant StepOutcome::Failed"));
    StepOutcome::Failed s;
    s.error_code = TRY(read_error_code(*f[0], t.buffered));
    s.message = TRY(json::as_string(*f[1]));
    o.value = std::move(s);
  } else if (t.tag == "Skipped") {
    static constexpr std::string_view keys[] = {"reason"};
    auto f = TRY(struct_fields(*t.content, keys, "struct variant StepOutcome::Skipped"));
    o.value = StepOutcome::Skipped{TRY(json::as_string(*f[0]))};
  } else {
    return core::Err(unknown_variant(t.tag, kOutcomeVariants));
  }
  return std::optional<StepOutcome>(std::move(o));
}

core::Result<RunEventPayload, std::string> read_payload(const Content& v) {
  auto t = TRY(read_tagged(v, "type", "data", "adjacently tagged enum RunEventPayload"));
  const Content& d = *t.content;
  auto expecting = "struct variant RunEventPayload::" + t.tag;
  RunEventPayload p;
  if (t.tag == "RunStarted") {
    static constexpr std::string_view keys[] = {"workflow_id"};
    auto f = TRY(struct_fields(d, keys, expecting));
    p.value = rp::RunStarted{TRY(json::as_string(*f[0]))};
  } else if (t.tag == "RunCompleted") {
    static constexpr std::string_view keys[] = {"total_steps", "duration_ms"};
    auto f = TRY(struct_fields(d, keys, expecting));
    p.value = rp::RunCompleted{TRY(json::as_u64(*f[0])), TRY(json::as_u64(*f[1]))};
  } else if (t.tag == "RunFailed") {
    static constexpr std::string_view keys[] = {"error", "duration_ms"};
    auto f = TRY(struct_fields(d, keys, expecting));
    p.value = rp::RunFailed{TRY(json::as_string(*f[0])), TRY(json::as_u64(*f[1]))};
  } else if (t.tag == "RunCanceled") {
    static constexpr std::string_view keys[] = {"reason"};
    auto f = TRY(struct_fields(d, keys, expecting));
    p.value = rp::RunCanceled{TRY(json::as_string(*f[0]))};
  } else if (t.tag == "StepStarted") {
    static constexpr std::string_view keys[] = {"step_id", "node_type"};
    auto f = TRY(struct_fields(d, keys, expecting));
    p.value = rp::StepStarted{TRY(json::as_string(*f[0])), TRY(json::as_string(*f[1]))};
  } else if (t.tag == "StepCompleted") {
    static constexpr std::string_view keys[] = {"step_id", "duration_ms", "outcome"};
    auto f = TRY(struct_fields(d, keys, expecting, 2));
    rp::StepCompleted s;
    s.step_id = TRY(json::as_string(*f[0]));
    s.duration_ms = TRY(json::as_u64(*f[1]));
    if (f[2]) s.outcome = TRY(read_outcome(*f[2]));
    p.value = std::move(s);
  } else if (t.tag == "StepFailed") {
    static constexpr std::string_view keys[] = {"step_id", "error", "retry_count"};
    auto f = TRY(struct_fields(d, keys, expecting));
    p.value = rp::StepFailed{TRY(json::as_string(*f[0])), TRY(json::as_string(*f[1])), TRY(json::as_u32(*f[2]))};
  } else if (t.tag == "Custom") {
    static constexpr std::string_view keys[] = {"data"};
    auto f = TRY(struct_fields(d, keys, expecting));
    p.value = rp::Custom{core::json::to_value(*f[0])};
  } else {
    return core::Err(unknown_variant(t.tag, kPayloadVariants));
  }
  return p;
}

void key(std::string& out, std::string_view k, bool first = false) {
  if (!first) out += ',';
  json::write_string(out, k);
  out += ':';
}

struct PayloadWriter {
  std::string& out;
  void operator()(const rp::RunStarted& p) {
    key(out, "workflow_id", true);
    json::write_string(out, p.workflow_id);
  }
  void operator()(const rp::RunCompleted& p) {
    key(out, "total_steps", true);
    core::json::append_u64(out, p.total_steps);
    key(out, "duration_ms");
    core::json::append_u64(out, p.duration_ms);
  }
  void operator()(const rp::RunFailed& p) {
    key(out, "error", true);
    json::write_string(out, p.error);
    key(out, "duration_ms");
    core::json::append_u64(out, p.duration_ms);
  }
  void operator()(const rp::RunCanceled& p) {
    key(out, "reason", true);
    json::write_string(out, p.reason);
  }
  void operator()(const rp::StepStarted& p) {
    key(out, "step_id", true);
    json::write_string(out, p.step_id);
    key(out, "node_type");
    json::write_string(out, p.node_type);
  }
  void operator()(const rp::StepCompleted& p) {
    key(out, "step_id", true);
    json::write_string(out, p.step_id);
    key(out, "duration_ms");
    core::json::append_u64(out, p.duration_ms);
    if (p.outcome) {
      key(out, "outcome");
      p.outcome->append_to(out);
    }
  }
  void operator()(const rp::StepFailed& p) {
    key(out, "step_id", true);
    json::write_string(out, p.step_id);
    key(out, "error");
    json::write_string(out, p.error);
    key(out, "retry_count");
    core::json::append_u64(out, p.retry_count);
  }
  void operator()(const rp::Custom& p) {
    key(out, "data", true);
    core::json::append_compact(out, p.data);
  }
};

}  // namespace

std::string_view error_code_name(ErrorCode code) { return kErrorCodes[static_cast<std::size_t>(code)]; }

std::optional<ErrorCode> error_code_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kErrorCodes.size(); ++i)
    if (kErrorCodes[i] == name) return static_cast<ErrorCode>(i);
  return std::nullopt;
}

void StepOutcome::append_to(std::string& out) const {
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Success>) {
          out += "{\"status\":\"Success\",\"details\":{";
          if (s.output) {
            key(out, "output", true);
            core::json::append_compact(out, *s.output);
          }
          out += "}}";
        } else if constexpr (std::is_same_v<T, Failed>) {
          out += "{\"status\":\"Failed\",\"details\":{";
          key(out, "error_code", true);
          json::write_string(out, error_code_name(s.error_code));
          key(out, "message");
          json::write_string(out, s.message);
          out += "}}";
        } else {
          out += "{\"status\":\"Skipped\",\"details\":{";
          key(out, "reason", true);
          json::write_string(out, s.reason);
          out += "}}";
        }
      },
      value);
}

std::string StepOutcome::serialize() const {
  std::string out;
  append_to(out);
  return out;
}

core::Result<std::optional<StepOutcome>, std::string> StepOutcome::deserialize(std::string_view text) {
  auto v = TRY(json::parse(text));
  return read_outcome(v);
}

std::string_view RunEventPayload::type_name() const { return kPayloadVariants[value.index()]; }

std::string RunEventPayload::serialize() const {
  std::string out = "{\"type\":";
  json::write_string(out, type_name());
  out += ",\"data\":{";
  std::visit(PayloadWriter{out}, value);
  out += "}}";
  return out;
}

core::Result<RunEventPayload, std::string> RunEventPayload::deserialize(std::string_view text) {
  auto v = TRY(json::parse(text, 128));
  return read_payload(v);
}

core::json::Value RunEventPayload::to_value() const {
  // The text form read back as a value: the same members, keys sorted.
  auto parsed = core::json::parse(serialize());
  return parsed ? std::move(parsed).value() : core::json::Value();
}

RunEventPayload RunEventPayload::fallback(std::string error, std::string raw_payload) {
  // Built as text so that "error" precedes "raw_payload" in the written form.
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
  if (profile_id)
    json::write_string(out, *profile_id);
  else
    out += "null";
  out += ",\"sequence\":";
  core::json::append_u64(out, sequence);
  out += ",\"timestamp\":";
  json::write_string(out, timestamp);
  out += ",\"payload\":";
  out += payload.serialize();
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
