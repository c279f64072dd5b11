/*
 * Looks for common mistakes in a workflow by fixed rules and defines the tool through which a
 * model reports findings of its own. review_rules() first judges the workflow as a whole, then
 * goes through the nodes in order and applies the checks that fit each kind; steps with a selector
 * pass through lint_selector(), which appends to the same list. Nothing is changed or run: the
 * result is a list of findings, each with a severity, a rule name and the id of the node
 * concerned. The tool's schema asks the model for the same severities and the same use of node_id.
 */
#include "app/agent/review.hpp"

#include <set>

#include <fmt/format.h>

#include "app/agent/plan_check.hpp"
#include "app/agent/guard.hpp"
#include "app/agent/synthesis.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::agent::analyze {
namespace {

using proto::NodeKind;
using proto::NodeType;

// Fragments looked for anywhere in a lowered selector, so they must be lower case themselves;
// "passw" covers both "password" and "passwd".
constexpr std::string_view kSecretWords[] = {"passw", "pwd", "otp", "cvv", "cvc", "card", "secret", "token", "pin"};

// Marks the finding as coming from a rule and copies the views into owned strings, so the result
// does not depend on the caller's buffers. An empty node means the workflow as a whole.
Finding rule_finding(Severity severity, std::string_view rule, std::string_view node, std::string_view title,
                     std::string detail, std::string_view suggestion) {
  return {severity,         FindingSource::Rule, std::string(rule), std::string(node), std::string(title),
          std::move(detail), std::string(suggestion)};
}

// The closing braces must follow the opening ones: "{{parameters.name}}" counts, "}} {{" does not.
// Looking from the first "{{" is enough, since a pair that closes later also closes after it. The
// name between the braces is not checked.
bool has_placeholder(std::string_view text) {
  const auto open = text.find("{{");
  return open != std::string_view::npos && text.find("}}", open + 2) != std::string_view::npos;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Splits the selector at each character other than a letter, digit, "-" or "_" and judges the
// pieces one by one. Digits are counted over the whole piece, not in a row: "a1b2c3d4" has four
// and counts as generated, "item-123" has three and does not. The prefixes are lower case, so the
// caller must lower the text first.
bool has_generated_name(std::string_view lower) {
  std::string piece;
  auto judge = [&]() {
    bool generated = piece.starts_with("css-") || piece.starts_with("sc-") || piece.starts_with("jsx-");
    std::size_t digits = 0;
    for (char c : piece) digits += (c >= '0' && c <= '9') ? 1 : 0;
    // Clearing here starts the next piece, whichever way the judgement goes.
    piece.clear();
    return generated || digits > 3;
  };
  for (char c : lower) {
    if (is_ascii_alnum(c) || c == '-' || c == '_') {
      piece += c;
    } else if (judge()) {  // "." and "#" end a piece just like any separator
      return true;
    }
  }
  // The last piece has no separator after it, so it is judged here.
  return judge();
}

std::size_t count_char(std::string_view s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

}  // namespace

// Adds at most one finding per selector, since each stage returns before the next: an empty
// selector is an error, a brittle one a warning, and only one that passes both is checked for
// fallbacks.
void lint_selector(std::string_view node_id, const proto::SelectorConfig& selector, std::vector<Finding>& out) {
  if (core::is_blank(selector.primary)) {
    out.push_back(rule_finding(Severity::Error, "empty_selector", node_id, "This step has no target element",
                               "The selector is empty, so the step fails as soon as it runs.",
                               "Pick the element with the inspector or enter a selector."));
    return;
  }
  // The final selector is known only once the placeholder is filled in, so its text is not judged,
  // and a missing fallback is not reported either.
  if (has_placeholder(selector.primary)) return;
  const std::string lower = core::ascii_lower(selector.primary);
  // Stays empty when nothing is wrong. The first match wins, so a selector with both :nth-child
  // and a generated class is explained by :nth-child alone. Five ">" mean six nested levels, as in
  // "a>b>c>d>e>f".
  std::string_view reason;
  if (lower.find(":nth-child") != std::string::npos)
    reason = "it depends on the element's position among its siblings (:nth-child)";
  else if (count_char(lower, '>') >= 5)
    reason = "it is a long chain of nested elements that any layout change breaks";
  else if (has_generated_name(lower))
    reason = "it uses a generated class name or id that changes between builds or sessions";
  if (!reason.empty()) {
    out.push_back(rule_finding(Severity::Warning, "brittle_selector", node_id, "The selector is likely to break",
                               fmt::format("{}: {}.", selector.primary, reason),
                               "Use an id, name, data-testid or aria-label of the element instead."));
    return;
  }
  if (!selector.fallback_xpath && !selector.semantic_anchor)
    out.push_back(rule_finding(Severity::Info, "no_fallback", node_id, "The step has a single way to find its element",
                               "If this selector stops matching there is nothing to fall back on.",
                               "Re-pick the element with the inspector to record fallback selectors."));
}

std::vector<Finding> review_rules(const proto::WorkflowDefinition& wf) {
  std::vector<Finding> out;
  // Also false for a workflow without nodes, which therefore gets the same finding as one with
  // only a start node.
  const bool has_steps = std::any_of(wf.nodes.begin(), wf.nodes.end(),
                                     [](const proto::WorkflowNode& n) { return n.kind.type() != NodeType::Start; });
  if (!has_steps) {
    out.push_back(rule_finding(Severity::Error, "no_steps", "", "The workflow has no steps",
                               "It contains nothing but a start node, so running it does nothing.",
                               "Add at least one step."));
    // The remaining checks concern steps, so this is the only finding for such a workflow. A
    // missing start node, by contrast, does not stop the review.
    return out;
  }
  if (std::none_of(wf.nodes.begin(), wf.nodes.end(),
                   [](const proto::WorkflowNode& n) { return n.kind.type() == NodeType::Start; }))
    out.push_back(rule_finding(Severity::Error, "missing_start", "", "The workflow has no start node",
                               "Execution begins at the start node; without one nothing runs.",
                               "Add a start node and connect it to the first step."));
  // Ids that some edge leads to, whatever its source or condition. A step counts as reached when
  // it is in this set; the path from the start node is not followed.
  std::set<std::string, std::less<>> targets;
  for (const proto::WorkflowEdge& e : wf.edges) targets.insert(e.target.text());
  // Returns null for an edge whose target is not in the workflow, so callers must test the result.
  // The pointer refers into wf.nodes.
  auto node_by_id = [&](std::string_view id) -> const proto::WorkflowNode* {
    for (const proto::WorkflowNode& n : wf.nodes)
      if (n.id.view() == id) return &n;
    return nullptr;
  };

  for (const proto::WorkflowNode& node : wf.nodes) {
    const std::string& id = node.id.text();
    const NodeType type = node.kind.type();
    if (type != NodeType::Start && !targets.contains(id))
      out.push_back(rule_finding(Severity::Warning, "unreachable_node", id, "This step is never reached",
                                 "No connection leads to it, so it never runs.",
                                 "Connect it to the step before it, or delete it."));
    if (auto* nav = node.kind.get_if<NodeKind::Navigate>()) {
      if (auto problem = guard::check_url(nav->url))
        out.push_back(rule_finding(Severity::Error, "bad_url", id, "This address cannot be opened", *problem + ".",
                                   "Use a full https:// address."));
      // Only the first edge taken after success is looked at; a failure branch may lead straight
      // to an element step without a warning.
      const auto next = std::find_if(wf.edges.begin(), wf.edges.end(), [&](const proto::WorkflowEdge& e) {
        return e.source == id &&
               (e.condition == proto::EdgeCondition::Always || e.condition == proto::EdgeCondition::OnSuccess);
      });
      if (next != wf.edges.end()) {
        const proto::WorkflowNode* target = node_by_id(next->target.view());
        if (target && (target->kind.type() == NodeType::Click || target->kind.type() == NodeType::TypeText ||
                       target->kind.type() == NodeType::Hover))
          out.push_back(rule_finding(
              Severity::Warning, "no_wait_after_navigation", id, "The next step may run before the page is ready",
              "An element step follows the navigation directly; on a slow connection the element is not there yet.",
              "Insert a wait for the page to settle after this step."));
      }
    } else if (auto* click = node.kind.get_if<NodeKind::Click>()) {
      lint_selector(id, click->selector, out);
    } else if (auto* hover = node.kind.get_if<NodeKind::Hover>()) {
      lint_selector(id, hover->selector, out);
    } else if (auto* type_text = node.kind.get_if<NodeKind::TypeText>()) {
      // Without a selector there is nothing to lint, and no field name from which to tell that the
      // text is a secret.
      if (type_text->selector) {
        lint_selector(id, *type_text->selector, out);
        const std::string lower = core::ascii_lower(type_text->selector->primary);
        const bool secret_field = std::any_of(std::begin(kSecretWords), std::end(kSecretWords),
                                              [&](std::string_view w) { return lower.find(w) != std::string::npos; });
        // One placeholder anywhere in the text is enough to pass. For "#login-password" the text
        // "abc" is reported, while "{{parameters.name}}" and empty text are not.
        if (secret_field && !type_text->text.empty() && !has_placeholder(type_text->text))
          out.push_back(rule_finding(
              Severity::Error, "literal_secret", id, "A secret is written into the workflow",
              "The text typed into what looks like a secret field is stored in the workflow itself: everyone the "
              "workflow is shared with can read it, and it is the same for every profile.",
              "Declare a parameter and type {{parameters.name}} instead."));
      }
    } else if (auto* wait = node.kind.get_if<NodeKind::Wait>()) {
      // The limit is inclusive: 5000 ms is reported, 4999 ms is not. Waits of another kind give a
      // null d and are skipped.
      if (auto* d = std::get_if<proto::WaitKind::Duration>(&wait->wait.value); d && d->duration_ms >= 5000)
        out.push_back(rule_finding(
            Severity::Warning, "long_fixed_wait", id, "A long fixed wait",
            fmt::format("Waiting {}ms every run is slow when the page is fast and still too short when it is slow.",
                        d->duration_ms),
            "Wait for the page to settle or for the network to go idle instead."));
    } else if (type == NodeType::Loop) {
      // An OnFalse edge does not count as the way into the body, and neither does an edge to a
      // node that does not exist. A loop whose only edge is OnFalse is therefore reported.
      const bool has_body = std::any_of(wf.edges.begin(), wf.edges.end(), [&](const proto::WorkflowEdge& e) {
        return e.source == id && e.condition != proto::EdgeCondition::OnFalse && node_by_id(e.target.view());
      });
      if (!has_body)
        out.push_back(rule_finding(
            Severity::Error, "loop_without_body", id, "The loop has nothing to repeat",
            "No connection leads from the loop into the steps it repeats, so the loop does nothing.",
            "Connect the first repeated step to the body output of the loop, or delete the loop."));
    } else if (auto* eval = node.kind.get_if<NodeKind::Evaluate>()) {
      // Expressions that parse_element_check recognises as an element check are exempt; any other
      // script is reported, whatever it does.
      if (!plan::parse_element_check(eval->expression))
        out.push_back(rule_finding(
            Severity::Warning, "runs_javascript", id, "This step runs JavaScript in the page",
            "Scripts can read and send anything the page can see, including the signed-in session. If this "
            "workflow came from someone else, read the script before running it.",
            "Replace it with click, type or wait steps where possible."));
    }
  }
  return out;
}

// Each field is required and extra ones are refused, so a finding about the whole workflow cannot
// leave node_id out and sends an empty string, as the rules above do.
llm::ToolDefinition report_findings_tool() {
  using core::json::Value;
  auto described = [](std::string_view text) {
    return Value::object({{"type", "string"}, {"description", text}});
  };
  // Built first because it is nested as the item schema of the findings array; it is moved there
  // and not used again.
  Value finding = Value::object({
      {"type", "object"},
      {"properties",
       Value::object({
           {"severity", Value::object({{"type", "string"}, {"enum", Value::array({"error", "warning", "info"})}})},
           {"node_id", described("Id of the node concerned, exactly as listed; empty string for the workflow as a whole")},
           {"title", Value::object({{"type", "string"}})},
           {"detail", described("What goes wrong and when")},
           {"suggestion", described("The concrete change to make")},
       })},
      {"required", Value::array({"severity", "node_id", "title", "detail", "suggestion"})},
      {"additionalProperties", false},
  });
  return {std::string(kReportFindingsTool), "Report the review of the workflow.",
          Value::object({
              {"type", "object"},
              {"properties",
               Value::object({
                   {"summary", described("One or two sentences: what the workflow does and its main risk")},
                   {"findings", Value::object({{"type", "array"}, {"items", std::move(finding)}})},
               })},
              {"required", Value::array({"summary", "findings"})},
              {"additionalProperties", false},
          }),
          true};
}

}  // namespace brindlecrest::app::agent::analyze
