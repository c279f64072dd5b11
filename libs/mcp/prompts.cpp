#include "mcp/prompts.hpp"

#include <initializer_list>

namespace brindlecrest::mcp::server {

namespace {

namespace json = core::json;

constexpr std::string_view kExampleSite = "https://example.com";

json::Value descriptor(std::string_view name, std::string_view description, json::Value arguments) {
  return json::Value::object({{"name", name}, {"description", description}, {"arguments", std::move(arguments)}});
}

json::Value argument(std::string_view name, std::string_view description, bool required) {
  return json::Value::array(
      {json::Value::object({{"name", name}, {"description", description}, {"required", required}})});
}

std::string join(std::initializer_list<std::string_view> lines) {
  std::string out;
  bool first = true;
  for (auto l : lines) {
    if (!first) out += '\n';
    first = false;
    out += l;
  }
  return out;
}

std::string planner_text(std::string_view target) {
  const std::string third = "Target: " + std::string(target);
  return join({"# Brindlecrest Agent Automation Planning Protocol", "", third, "",
               "## Follow This Execution Sequence", "1. Context Discovery:",
               "   - Call `brindlecrest_profile_list` to find an appropriate profile.",
               "   - Inspect active session with `page://{profile_id}` or `session://{profile_id}`.",
               "2. Target Identification:",
               "   - Call `brindlecrest_element_find` or `brindlecrest_browser_inspect` to discover buttons, inputs, and "
               "links.",
               "   - Select candidate selectors adhering to `brindlecrest_selector_guidelines`.",
               "3. Plan Formulation:",
               "   - Structure sequence of actions (Navigate -> WaitElement -> TypeText -> Click -> WaitNavigation).",
               "   - Use `brindlecrest_workflow_plan` tool to synthesize a validated `WorkflowDefinition`.",
               "4. Verification:",
               "   - Validate canonical content hash and node connections with `brindlecrest_workflow_validate`.",
               "   - Present workflow plan to user with safe vs destructive action tags."});
}

std::string authoring_text(std::string_view intent) {
  const std::string third = "Goal: " + std::string(intent);
  return join(
      {"# Brindlecrest Workflow Authoring Standard (AST Schema v2)", "", third, "", "## Core Architectural Invariants",
       "1. AI Decides WHAT SHOULD HAPPEN (User Intent).",
       "2. DOM Intelligence Determines WHERE IT SHOULD HAPPEN (Resilient Selectors).",
       "3. Macro Engine Determines HOW TO EXECUTE IT (Deterministic CDP execution).",
       "4. Workflow Engine Determines WHEN AND IN WHAT ORDER IT HAPPENS (DAG graph).", "",
       "## Supported Workflow Node Types", "- `Start`: Mandatory root entry point with position (x: 250, y: 100).",
       "- `Navigate`: Requires `url` (supports `{variable}`), optional `wait_until` ('domcontentloaded' or 'complete').",
       "- `Click`: Requires `selector` (SelectorConfig with primary, fallback_xpath, semantic_anchor), `click_type` "
       "('Single' or 'Double'), `mouse_button` ('Left' or 'Right').",
       "- `TypeText`: Requires `text` (supports `{var}`), optional `selector`, `delay_ms` (20-100ms), and "
       "`clear_before_typing`.",
       "- `Wait`: Semantic wait. Modes: `Duration { duration_ms }`, `DomStable { timeout_ms }`, or `NetworkIdle`. Avoid "
       "blind sleep(2000) when possible.",
       "- `Condition`: Branching logic. Compares left and right operands using operators (Eq, NotEq, Gt, Lt, Contains, "
       "Exists).",
       "- `Loop`: Iterative control. Modes: `Count { max_iterations }`, `ForEach { collection, item_variable }`.",
       "- `Hover`, `Scroll`, `Evaluate`, `Screenshot`, `Reload`, `WorkflowCall`.", "", "## Graph Construction Rules",
       "- Nodes must be uniquely identified (e.g. \"step-1\", \"step-2\").",
       "- Sequential edges must connect nodes with `condition: \"OnSuccess\"` or `\"Always\"`.",
       "- Always validate graph structure using `brindlecrest_workflow_validate` before saving."});
}

std::string selector_text() {
  return join(
      {"# Brindlecrest DOM Intelligence & Selector Guidelines", "", "## Resilience Ranking (Highest to Lowest)",
       "1. Automation Test IDs: `[data-testid='...']`, `[data-test='...']`, `[data-cy='...']` (Confidence: 0.98)",
       "2. Stable Non-Dynamic Element IDs: `#submit-button` (Check that it does NOT contain dynamic tokens like `:r1:`, "
       "`uuid`) (Confidence: 0.92)",
       "3. Accessible Roles & Labels: `[role=\"button\"][aria-label=\"Confirm\"]` (Confidence: 0.88)",
       "4. Semantic Text & Tag: `//button[normalize-space()='Submit']` (Confidence: 0.82)",
       "5. Form Attributes: `input[name='email']`, `[placeholder='Search']` (Confidence: 0.78)",
       "6. Scoped CSS Hierarchy: `form.login-form button.primary` (Confidence: 0.65)",
       "7. Relative XPath: `//div[@class='card']//button[1]` (Confidence: 0.60)",
       "8. Fragile Absolute XPath: `/html/body/div[2]/div[3]/button[1]` -> FORBIDDEN (Confidence: 0.20)", "",
       "## Self-Healing Tri-Selector Schema", "When specifying targets, always provide:",
       "- `primary`: CSS selector (e.g. `[data-testid='login-btn']` or `#login-btn`)",
       "- `fallback_xpath`: Robust relative XPath (e.g. `//button[normalize-space()='Log In']`)",
       "- `semantic_anchor`: Plain text or label hint (e.g. `Log In`)"});
}

json::Value filled(std::string_view description, std::string text) {
  return json::Value::object(
      {{"description", description},
       {"messages", json::Value::array({json::Value::object(
                        {{"role", "user"},
                         {"content", json::Value::object({{"type", "text"}, {"text", std::move(text)}})}})})}});
}

std::string_view text_arg(const json::Value& arguments, std::string_view key, std::string_view fallback) {
  const auto* v = arguments.find(key);
  return v && v->is_string() ? std::string_view(v->string()) : fallback;
}

}  // namespace

std::vector<json::Value> list_prompts() {
  std::vector<json::Value> out;
  out.push_back(descriptor("brindlecrest_workflow_authoring",
                           "Comprehensive architectural rules, node types, and parameter binding conventions for "
                           "creating Brindlecrest workflows.",
                           argument("intent", "User automation goal or description", false)));
  out.push_back(descriptor("brindlecrest_selector_guidelines",
                           "Rules for creating resilient, self-healing Tri-Selectors and avoiding fragile absolute DOM "
                           "paths.",
                           json::Value::empty_array()));
  out.push_back(descriptor("brindlecrest_automation_planner",
                           "Structured protocol for an AI agent to plan and synthesize automation workflows "
                           "step-by-step.",
                           argument("target_site", "Target website or application URL", true)));
  return out;
}

core::Result<json::Value, PromptError> get_prompt(std::string_view name, const json::Value& arguments) {
  if (name == "brindlecrest_automation_planner")
    return filled("Brindlecrest Automation Planner Protocol",
                  planner_text(text_arg(arguments, "target_site", kExampleSite)));
  if (name == "brindlecrest_workflow_authoring")
    return filled("Brindlecrest Workflow Authoring Guidelines",
                  authoring_text(text_arg(arguments, "intent", "general automation")));
  if (name == "brindlecrest_selector_guidelines") return filled("Brindlecrest Selector Guidelines", selector_text());
  return core::Err(PromptError{"Unknown prompt: " + std::string(name)});
}

}  // namespace brindlecrest::mcp::server
