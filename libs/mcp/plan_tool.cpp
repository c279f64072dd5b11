#include "mcp/plan_tool.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "mcp/args.hpp"
#include "core/json/record.hpp"
#include "proto/codec/workflow_json.hpp"
#include "proto/record_tables.hpp"

namespace brindlecrest::mcp::tools {

namespace json = core::json;

namespace {

// The first of `keys` present decides, even when its value is of the wrong kind.
const json::Value* first_present(const json::Value& step, std::initializer_list<std::string_view> keys) {
  for (auto k : keys)
    if (const auto* v = step.find(k)) return v;
  return nullptr;
}

std::optional<std::uint64_t> whole(const json::Value* v) {
  if (v && v->is_u64()) return v->u64_value();
  return std::nullopt;
}

std::optional<json::Value> selector_from_step(const json::Value& step) {
  const auto* t = step.find("target");
  if (!t) return std::nullopt;
  if (t->is_string()) return json::Value::object({{"primary", t->string()}});
  // An object is kept only when it reads as a selector triple.
  if (t->is_object() && json::from_value<proto::SelectorConfig>(*t)) return *t;
  return std::nullopt;
}

json::Value kind(std::string_view type, json::Value config = nullptr) {
  json::Value k = json::Value::object({{"type", type}});
  if (!config.is_null()) k.set("config", std::move(config));
  return k;
}

}  // namespace

json::Value plan_step(const json::Value& step) {
  const auto action_member = step.get_string("action");
  const std::string action = action_member ? core::ascii_lower(*action_member) : "navigate";
  if (action == "navigate" || action == "goto") {
    const auto* v = first_present(step, {"url", "value", "target"});
    const std::string url = v && v->is_string() ? v->string() : "about:blank";
    return kind("Navigate", json::Value::object({{"url", url}, {"wait_until", "domcontentloaded"}}));
  }
  if (action == "click") {
    auto sel = selector_from_step(step).value_or(json::Value::object({{"primary", ""}}));
    return kind("Click", json::Value::object({{"selector", std::move(sel)}, {"click_type", "Single"}, {"mouse_button", "Left"}}));
  }
  if (action == "type" || action == "typetext") {
    const auto* v = first_present(step, {"value", "text"});
    json::Value config = json::Value::object({{"text", v && v->is_string() ? v->string() : std::string()},
                                              {"delay_ms", whole(step.find("delay_ms")).value_or(50)},
                                              {"clear_before_typing", false}});
    if (auto sel = selector_from_step(step)) config.set("selector", std::move(*sel));
    return kind("TypeText", std::move(config));
  }
  if (action == "wait" || action == "sleep")
    return kind("Wait", json::Value::object({{"Duration", json::Value::object({{"duration_ms",
        whole(first_present(step, {"delay_ms", "duration_ms", "value"})).value_or(1000)}})}}));
  if (action == "wait_dom" || action == "wait_dom_stable" || action == "wait_element" || action == "wait_for_element" ||
      action == "wait_network" || action == "wait_network_idle") {
    const auto timeout = whole(first_present(step, {"timeout_ms", "duration_ms", "value"})).value_or(5000);
    const bool network = action.starts_with("wait_network");
    return kind("Wait", json::Value::object(
                            {{network ? "NetworkIdle" : "DomStable", json::Value::object({{"timeout_ms", timeout}})}}));
  }
  if (action == "hover")
    return kind("Hover", json::Value::object(
                             {{"selector", selector_from_step(step).value_or(json::Value::object({{"primary", ""}}))}}));
  if (action == "scroll") {
    json::Value config = json::Value::empty_object();
    const auto* x = first_present(step, {"relative_x", "delta_x", "x"});
    const auto* y = first_present(step, {"relative_y", "delta_y", "y"});
    if (x && x->is_number()) config.set("relative_x", *x->as_f64());
    if (y && y->is_number()) config.set("relative_y", *y->as_f64());
    return kind("Scroll", std::move(config));
  }
  if (action == "screenshot") return kind("Screenshot", json::Value::object({{"mode", "FullPage"}, {"format", "Png"}}));
  if (action == "reload") return kind("Reload");
  return kind("Wait", json::Value::object({{"Duration", json::Value::object({{"duration_ms", 500}})}}));
}

ToolOutcome workflow_plan(const json::Object& args) {
  auto name = required_str(args, "name");
  if (!name) return core::Err(name.error());
  const std::string description = str_or(args, "description", "");
  auto steps = required_value(args, "steps");
  if (!steps) return core::Err(steps.error());
  if (!(*steps)->is_array()) return fail("Parameter 'steps' must be a JSON array of step objects");
  const std::string now = core::rfc3339_utc(std::chrono::system_clock::now());
  json::Value nodes = json::Value::array({json::Value::object(
      {{"id", "step-start"}, {"position", json::Value::object({{"x", 250.0}, {"y", 100.0}})}, {"kind", kind("Start")}})});
  json::Value edges = json::Value::empty_array();
  std::string previous = "step-start";
  std::size_t n = 0;
  for (const auto& step : (*steps)->array_items()) {
    ++n;
    const std::string id = "step-" + std::to_string(n);
    json::Value policy = json::Value::empty_object();
    if (auto t = whole(step.find("timeout_ms"))) policy.set("timeout_ms", *t);
    nodes.push_back(json::Value::object({{"id", id},
                                         {"position", json::Value::object({{"x", 250.0}, {"y", 100.0 + 100.0 * n}})},
                                         {"policy", std::move(policy)},
                                         {"kind", plan_step(step)}}));
    edges.push_back(json::Value::object(
        {{"id", "edge-" + previous + "-" + id}, {"source", previous}, {"target", id}, {"condition", "OnSuccess"}}));
    previous = id;
  }
  json::Value doc = json::Value::object({{"schema_version", 2},
                                         {"id", "wf-plan-" + core::random_uuid_v4()},
                                         {"name", *name},
                                         {"description", description},
                                         {"author", "Brindlecrest Agent Planner"},
                                         {"created_at", now},
                                         {"updated_at", now},
                                         {"nodes", std::move(nodes)},
                                         {"edges", std::move(edges)}});
  auto wf = proto::codec::workflow_from_value(doc);
  if (!wf) return fail("Synthesized workflow failed validation: " + wf.error().display());
  if (auto checked = wf->validate(); !checked)
    return fail("Synthesized workflow failed validation: " + checked.error().display());
  wf->update_checksum();
  return answer(json::Value::object(
      {{"status", "planned"}, {"workflow", proto::codec::workflow_to_value(*wf)}, {"content_hash", wf->checksum}}));
}

}  // namespace brindlecrest::mcp::tools
