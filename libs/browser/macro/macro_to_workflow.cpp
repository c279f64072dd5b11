/*
 * Builds a linear workflow from a macro: a start node, then one node for each enabled action, each
 * joined to the node before it by a success edge. macro_to_workflow walks the actions in order,
 * asks refusal_reason first and then lets node_kind_of translate the action's fields. Actions
 * without a direct node, such as waiting for an element or extracting text, become Evaluate nodes
 * that carry a page script. The first refusal drops the whole workflow, and the checksum is
 * computed last.
 */
#include "browser/macro/macro_to_workflow.hpp"

#include <chrono>

#include <fmt/format.h>

#include "browser/macro/macro_quality.hpp"
#include "browser/macro/macro_runner.hpp"
#include "browser/targeting/page_script.hpp"
#include "browser/targeting/wait_engine.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "proto/target.hpp"

namespace brindlecrest::browser::macro {

namespace detail {
extern const unsigned char kWaitElementBytes[];
extern const std::size_t kWaitElementSize;
}  // namespace detail

namespace {

using proto::MacroAction;
using proto::NodeKind;
using proto::WorkflowNode;

// Stand in for fields that are 0 in the action, which here means "not given".
constexpr std::uint32_t kDefaultDelayMs = 50;
constexpr std::uint32_t kDefaultSleepMs = 1000;
constexpr std::uint32_t kDefaultWaitMs = 5000;

proto::SelectorConfig selector_of(const MacroAction& a) {
  if (!a.target_element) return {};
  return proto::SelectorConfig::from_target(proto::TargetDefinition::from_tri_selector(*a.target_element));
}

// A placeholder as the workflow's variables read it: a bare name gets its braces.
std::string placeholder_of(const std::string& name) {
  // A name that already contains braces anywhere is returned as it is, so text around the
  // placeholder survives. A bare " city " becomes "{{city}}".
  if (name.find("{{") != std::string::npos) return name;
  return "{{" + std::string(core::trim_white_space(name)) + "}}";
}

// The variable a placeholder names, as the return variable of an Evaluate node.
std::string variable_of(const std::string& name) {
  std::string_view n = core::trim_white_space(name);
  // Trims outside and inside the braces: "{{ city }}" gives "city", and "{{}}" gives an empty
  // name, for which no return variable is set.
  if (n.starts_with("{{") && n.ends_with("}}") && n.size() >= 4) n = core::trim_white_space(n.substr(2, n.size() - 4));
  return std::string(n);
}

std::string wait_element_script(const MacroAction& a) {
  static const std::string_view kScript = targeting::embedded_text(detail::kWaitElementBytes, detail::kWaitElementSize);
  // The same limit goes into the script's timer and its message, so the reported time matches the
  // time waited.
  const std::uint32_t limit = a.timeout_ms == 0 ? kDefaultWaitMs : a.timeout_ms;
  const proto::TargetDefinition target =
      proto::TargetDefinition::from_tri_selector(a.target_element.value_or(proto::TriSelector{}));
  const std::string check = targeting::element_state_script(target, "visible");
  const std::string message = targeting::js_string_literal(fmt::format("Timed out waiting for element after {}ms", limit));
  const std::string timeout = std::to_string(limit);
  return targeting::fill_script(kScript, {{"__TIMEOUT_MS__", timeout}, {"__MESSAGE__", message}, {"__CHECK__", check}});
}

// Must be asked before node_kind_of, whose default branch would turn a key press into a Navigate
// node.
std::optional<std::string> refusal_reason(const MacroAction& a) {
  if (a.action_type == 5) {
    return "a key press has no workflow node; workflows type text into fields but press no single keys";
  }
  return std::nullopt;
}

NodeKind node_kind_of(const MacroAction& a) {
  switch (a.action_type) {
    case 1:
    case 2: {
      NodeKind::Click c;
      c.selector = selector_of(a);
      c.click_type = a.action_type == 2 ? proto::ClickType::Double : proto::ClickType::Single;
      c.mouse_button = proto::MouseButton::Left;
      c.wait_after_ms = 100;
      return {c};
    }
    case 3: return {NodeKind::Hover{selector_of(a)}};
    case 4: {
      NodeKind::TypeText t;
      // A variable takes precedence over the recorded text, which is then left out of the node.
      t.text = a.variable_name.empty() ? a.text_value : placeholder_of(a.variable_name);
      if (a.target_element) t.selector = selector_of(a);
      t.delay_ms = a.typing_delay_ms == 0 ? kDefaultDelayMs : a.typing_delay_ms;
      t.clear_before_typing = false;
      return {t};
    }
    case 6: return {NodeKind::Scroll{double(a.scroll_delta_x), double(a.scroll_delta_y)}};
    case 7: {
      // A workflow wait has one fixed duration, so the longer bound is used: 500 and 1500 give
      // 1500. If both are 0 the wait is 1000 ms.
      const std::uint32_t d = std::max(a.sleep_min_ms, a.sleep_max_ms);
      return {NodeKind::Wait{proto::WaitKind{proto::WaitKind::Duration{d == 0 ? kDefaultSleepMs : d}}}};
    }
    case 8: return {NodeKind::Evaluate{wait_element_script(a), std::nullopt}};
    case 9: {
      const proto::SelectorConfig s = selector_of(a);
      NodeKind::Evaluate e;
      e.expression = extract_text_script(proto::TriSelector{s.primary, s.fallback_xpath.value_or(""), std::nullopt});
      const std::string variable = variable_of(a.variable_name);
      if (!variable.empty()) e.return_variable = proto::VariablePath{{variable}};
      return {e};
    }
    // Reached by every action type without a case above, not by one value alone.
    default: {
      NodeKind::Navigate n;
      n.url = !a.navigate_url.empty()   ? a.navigate_url
              : !a.variable_name.empty() ? a.variable_name
                                         : std::string(kPlaceholderAddress);
      n.wait_until = "domcontentloaded";
      return {n};
    }
  }
}

}  // namespace

std::string ConversionRefusal::display() const {
  return fmt::format("Step {} ({}) cannot be converted to a workflow node: {}", action_index + 1, action_id, reason);
}

core::Result<proto::WorkflowDefinition, ConversionRefusal> macro_to_workflow(const proto::MacroSequence& sequence) {
  proto::WorkflowDefinition wf;
  wf.schema_version = 2;
  // A macro with an id gets the same workflow id at each conversion; one without gets a random id
  // each time.
  wf.id = proto::WorkflowId(sequence.id.empty() ? "wf-macro-" + core::random_uuid_v4() : "wf-" + sequence.id);
  const std::string now = core::rfc3339_utc(std::chrono::system_clock::now());
  wf.name = sequence.name.empty() ? "Recorded Workflow" : sequence.name;
  wf.description = fmt::format("Synthesized from recorded macro ({} steps)", sequence.actions.size());
  wf.author = "Brindlecrest Macro Converter";
  wf.created_at = now;
  wf.updated_at = now;

  WorkflowNode start;
  start.id = proto::StepId("step-start");
  start.position = {250, 100};
  start.kind = {NodeKind::Start{}};
  wf.nodes.push_back(std::move(start));
  // Must equal the start node's id, as the first edge is built from it. A macro with no enabled
  // action yields the start node alone and no edges.
  std::string previous = "step-start";

  for (std::size_t i = 0; i < sequence.actions.size(); ++i) {
    const MacroAction& a = sequence.actions[i];
    // Tested before the refusal, so a disabled key press does not block the conversion.
    if (a.is_disabled) continue;  // a disabled step does not run
    if (auto reason = refusal_reason(a)) return core::Err(ConversionRefusal{i, a.id, std::move(*reason)});
    // Counts disabled actions too, so if the second of three is disabled the ids begin with step-1
    // and step-3 and the layout keeps a gap. The number also keeps node ids distinct when actions
    // share an id.
    const std::size_t n = i + 1;
    const std::string id = a.id.empty() ? fmt::format("step-{}", n) : fmt::format("step-{}-{}", n, a.id);
    WorkflowNode node;
    node.id = proto::StepId(id);
    node.position = {250, 100.0 + 100.0 * static_cast<double>(n)};
    // A time-out of 0 leaves the policy's default in place.
    if (a.timeout_ms != 0) node.policy.timeout_ms = a.timeout_ms;
    node.policy.continue_on_error = a.is_optional;
    node.kind = node_kind_of(a);
    wf.nodes.push_back(std::move(node));
    proto::WorkflowEdge edge;
    edge.id = proto::EdgeId("edge-" + previous + "-" + id);
    edge.source = proto::StepId(previous);
    edge.target = proto::StepId(id);
    edge.condition = proto::EdgeCondition::OnSuccess;
    wf.edges.push_back(std::move(edge));
    previous = id;
  }
  // Has to follow the last change to nodes, edges and fields, or the checksum would not match the
  // content.
  wf.update_checksum();
  return wf;
}

// A refusal's index counts steps of the normalized copy, which may differ from positions in the
// recording once steps are merged or dropped.
core::Result<proto::WorkflowDefinition, ConversionRefusal> convert_macro_to_workflow(
    const proto::MacroSequence& sequence) {
  return macro_to_workflow(normalize_sequence(sequence));
}

}  // namespace brindlecrest::browser::macro
