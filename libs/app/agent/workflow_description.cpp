/*
 * Renders a workflow definition as plain text: a heading, the parameter names, then one line per
 * node and one per edge. describe_workflow takes each node's kind name from a table and its
 * particulars from detail_of, which leaves out what it cannot word briefly. Names, labels,
 * selectors and URLs pass through in_quotes, so a line break inside them cannot start a new line
 * of the description.
 */
#include "app/agent/workflow_description.hpp"

#include <fmt/format.h>

#include "app/agent/plan_check.hpp"
#include "app/agent/synthesis.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::agent::plan {
namespace {

using proto::NodeKind;

// Indexed by the position of the alternative in NodeKind's variant, so the order here must follow
// that variant; a new kind needs its name at the same place.
constexpr std::string_view kKindNames[] = {"Start",      "Navigate", "Click",  "TypeText", "Wait",
                                           "Condition",  "Loop",     "Screenshot", "Evaluate", "Reload",
                                           "Hover",      "Scroll",   "WorkflowCall"};
// Indexed by the numeric value of the edge condition, so it must keep the enum's order.
constexpr std::string_view kConditionNames[] = {"Always", "OnSuccess", "OnFailure", "OnTrue", "OnFalse"};

std::string in_quotes(std::string_view s) {
  std::string out = "\"";
  for (std::size_t at = 0; at < s.size();) {
    auto cp = core::decode_utf8_at(s, at);
    if (!cp) {
      out += "\\u{fffd}";
      ++at;
      continue;
    }
    const char32_t c = cp->value;
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 32 || (c >= 127 && c <= 159)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else out += s.substr(at, cp->length);
    at += cp->length;
  }
  return out + "\"";
}

std::string target_text(const proto::SelectorConfig& s) {
  std::string out = "selector=" + in_quotes(s.primary);
  if (s.semantic_anchor) out += " label=" + in_quotes(*s.semantic_anchor);
  if (s.fallback_xpath) out += " +xpath_fallback";
  return out;
}

// Text without placeholders is shown only by its length, so "hello" gives "<literal text, 5
// chars>" and the typed words stay out of the description. Text with placeholders is quoted as
// written.
std::string typed_text(const std::string& text) {
  if (!find_placeholders(text).empty()) return in_quotes(text);
  return in_quotes(fmt::format("<literal text, {} chars>", core::utf8_char_count(text)));
}

// Matches one exact shape: a variable on the left with a single key starting with
// "agent_if_step_", compared by Eq with the literal true on the right. Other conditions must not
// match, since detail_of words a match as an existence check.
bool is_synthesized_if(const proto::ConditionConfig& c) {
  auto* left = std::get_if<proto::Operand::Variable>(&c.left.value);
  auto* right = std::get_if<proto::Operand::Literal>(&c.right.value);
  return left && right && left->path.keys.size() == 1 && left->path.keys[0].starts_with("agent_if_step_") &&
         c.op == proto::ComparisonOperator::Eq && right->value == proto::JsonValue(true);
}

// An empty result means there is nothing to add, and describe_workflow then leaves out the
// separating blank too.
std::string detail_of(const NodeKind& kind) {
  if (auto* n = kind.get_if<NodeKind::Navigate>()) return "url=" + in_quotes(n->url);
  if (auto* c = kind.get_if<NodeKind::Click>()) return target_text(c->selector);
  if (auto* h = kind.get_if<NodeKind::Hover>()) return target_text(h->selector);
  if (auto* t = kind.get_if<NodeKind::TypeText>()) {
    if (t->selector) return target_text(*t->selector) + " text=" + typed_text(t->text);
    return "into the focused element, text=" + typed_text(t->text);
  }
  if (auto* w = kind.get_if<NodeKind::Wait>()) {
    if (auto* d = std::get_if<proto::WaitKind::Duration>(&w->wait.value)) return fmt::format("fixed {}ms", d->duration_ms);
    if (auto* i = std::get_if<proto::WaitKind::NetworkIdle>(&w->wait.value))
      return fmt::format("until network idle, up to {}ms", i->timeout_ms);
    // The last wait kind is taken without a test; std::get throws if the variant holds something
    // else, so a new wait kind needs its own branch above.
    auto& s = std::get<proto::WaitKind::DomStable>(w->wait.value);
    return fmt::format("until the page settles, up to {}ms", s.timeout_ms);
  }
  if (auto* c = kind.get_if<NodeKind::Condition>())
    return is_synthesized_if(c->condition) ? "if it exists (OnTrue when it does, OnFalse when it does not)" : "";
  if (auto* l = kind.get_if<NodeKind::Loop>()) {
    if (auto* c = std::get_if<proto::LoopKind::Count>(&l->loop.value))
      return fmt::format("repeats {} times", c->max_iterations);
    return "";
  }
  if (auto* e = kind.get_if<NodeKind::Evaluate>()) {
    // An expression recognised as an element check is told by its selector; other scripts are told
    // only by their length.
    if (auto selector = parse_element_check(e->expression)) return "checks whether " + in_quotes(*selector) + " exists";
    return fmt::format("runs JavaScript ({} chars)", core::utf8_char_count(e->expression));
  }
  if (auto* s = kind.get_if<NodeKind::Scroll>()) return fmt::format("by {}px", s->relative_y.value_or(0.0));
  if (auto* w = kind.get_if<NodeKind::WorkflowCall>()) return "calls workflow " + w->workflow_ref.workflow_id.text();
  return "";
}

}  // namespace

std::string_view node_kind_name(const proto::NodeKind& kind) { return kKindNames[kind.value.index()]; }

// Gives the id followed by the quoted label, such as s2 "Log in". An id that no node has, or a
// node without a label, gives the id alone.
std::string step_name(const proto::WorkflowDefinition& wf, std::string_view step_id) {
  std::string out(step_id);
  for (const proto::WorkflowNode& node : wf.nodes) {
    if (node.id.view() != step_id) continue;
    if (auto label = node.label()) out += " " + in_quotes(*label);
    break;
  }
  return out;
}

std::string describe_workflow(const proto::WorkflowDefinition& wf) {
  std::string out = fmt::format("workflow {} ({} nodes, {} edges)", in_quotes(wf.name), wf.nodes.size(), wf.edges.size());
  if (!wf.parameters.empty()) {
    out += "\nparameters: ";
    // Only the names are listed; nothing else about a parameter enters the text.
    for (std::size_t i = 0; i < wf.parameters.size(); ++i) out += (i ? ", " : "") + wf.parameters[i].name.text();
  }
  for (const proto::WorkflowNode& node : wf.nodes) {
    out += "\nnode " + node.id.text() + " " + std::string(node_kind_name(node.kind));
    if (auto label = node.label()) out += " title=" + in_quotes(*label);
    const std::string detail = detail_of(node.kind);
    if (!detail.empty()) out += " " + detail;
    // Tests whether a retry count is set, not its size, so an explicit zero prints retries=0.
    if (node.policy.max_retries) out += fmt::format(" retries={}", *node.policy.max_retries);
    if (node.policy.continue_on_error) out += " continue_on_error";
  }
  for (const proto::WorkflowEdge& edge : wf.edges)
    out += fmt::format("\nedge {} -> {} when {}", edge.source.text(), edge.target.text(),
                       kConditionNames[static_cast<std::size_t>(edge.condition)]);
  return out;
}

}  // namespace brindlecrest::app::agent::plan
