#include "app/agent/planner.hpp"

#include "app/agent/plan_check.hpp"
#include "app/agent/untrusted.hpp"

namespace brindlecrest::app::agent {

namespace plan {

using core::json::Value;

std::string planner_prompt(std::string_view nonce, bool page_given) {
  std::string out;
  out += "You are the workflow builder of Brindlecrest, a desktop application that automates browser profiles. Turn "
         "the user's request into a browser automation plan by calling ";
  out += kSubmitPlanTool;
  out += ". If the request cannot be planned without a fact only the user knows (for example which website to use), "
         "call ";
  out += kAskUserTool;
  out += " with one short question instead of guessing.";
  out += "\n\nRules:";
  out += "\n- Steps run in order in one browser tab. Begin with a navigate step unless the request clearly continues "
         "on the current page.";
  out += "\n- After every navigate, and after a click that loads another page, add a wait_for_page step.";
  out += "\n- Selectors are CSS. Prefer id, name, data-testid, aria-label, type and href attributes. Never use "
         "generated class names or :nth-child.";
  if (page_given)
    out += "\n- The current page of the browser is given below. For an element of that page, write its ref (for "
           "example e5) as the selector: the application replaces it with a selector it has verified. Use a CSS "
           "selector only for elements of pages you cannot see.";
  out += "\n- Put an element's exact visible text in label when it has one.";
  out += "\n- Passwords, one-time codes, card numbers and every value that differs between accounts are parameters: "
         "declare them and type {{parameters.name}}. Never write a secret into a step.";
  out += "\n- To do the same steps several times, put them between repeat_start (value: how many times, 2 to 100) and "
         "repeat_end.";
  out += "\n- To do steps only when an element is on the page, put them between if_exists_start and if_end, with the "
         "element's CSS selector as the selector. To do steps only when an element is not on the page, use "
         "if_missing_start the same way. The plan goes on after if_end either way.";
  out += "\n- For the steps that run when the element is not there (or the condition does not hold), put else between "
         "the steps of the if block and its if_end. An if block has at most one else and needs at least one step on "
         "one side of it.";
  out += "\n- Blocks may be nested in each other up to three levels deep, in any combination (a repeat inside an if, "
         "an if inside a repeat, a block inside an else part, and so on). Close each block with its own end, "
         "innermost first. Any other condition cannot be planned: plan the unconditional part and say so in the "
         "description.";
  out += "\n- Only http and https URLs, and only ones the user gave or that are well known. Do not invent addresses.";
  out += "\n- Write name, description and parameter labels in the language of the user's request.";
  out += "\n- Plan only what the user asked for.";
  out += "\n\n";
  out += session::untrusted_notice(nonce);
  return out;
}

namespace {

Value string_prop(std::string_view description) {
  return Value::object({{"type", "string"}, {"description", description}});
}

}  // namespace

Value plan_schema() {
  Value actions = Value::empty_array();
  for (std::string_view a : kActions) actions.push_back(Value(a));
  Value parameter = Value::object({
      {"type", "object"},
      {"required", Value::array({"name", "label"})},
      {"additionalProperties", false},
      {"properties", Value::object({{"name", string_prop("lowercase_snake_case")},
                                    {"label", string_prop("What to ask the user for")}})},
  });
  Value step = Value::object({
      {"type", "object"},
      {"required", Value::array({"action", "selector", "label", "value"})},
      {"additionalProperties", false},
      {"properties",
       Value::object({
           {"action",
            Value::object({
                {"type", "string"},
                {"enum", std::move(actions)},
                {"description",
                 "repeat_start opens a block whose steps run value times, ended by repeat_end. if_exists_start opens a "
                 "block whose steps run only when the element named by selector is on the page, if_missing_start only "
                 "when it is not; both are ended by if_end, and the plan goes on after if_end either way. Inside an if "
                 "block, else starts the steps that run when the condition does not hold; each if block has at most "
                 "one else. Blocks may be nested in each other up to three levels deep, each closed by its own end"},
            })},
           {"selector", string_prop("CSS selector for click, type and hover, and the element an if_exists_start or "
                                    "if_missing_start checks; empty string otherwise")},
           {"label", string_prop("Exact visible text of the element if it has any; empty string otherwise")},
           {"value", string_prop("navigate: absolute http(s) URL. type: the text, or {{parameters.name}}. wait: "
                                 "milliseconds. scroll: vertical pixels (negative scrolls up). repeat_start: how many "
                                 "times the steps up to the next repeat_end run, as a whole number from 2 to 100. "
                                 "Empty string otherwise")},
       })},
  });
  return Value::object({
      {"type", "object"},
      {"required", Value::array({"name", "description", "parameters", "steps"})},
      {"additionalProperties", false},
      {"properties",
       Value::object({
           {"name", string_prop("Short name of the workflow")},
           {"description", string_prop("One sentence on what it does")},
           {"parameters", Value::object({{"type", "array"},
                                         {"description",
                                          "Values the user supplies at run time. Every secret (password, code, card "
                                          "number) and every value that differs per account MUST be a parameter."},
                                         {"items", std::move(parameter)}})},
           {"steps", Value::object({{"type", "array"}, {"items", std::move(step)}})},
       })},
  });
}

std::vector<llm::ToolDefinition> planner_tools() {
  std::vector<llm::ToolDefinition> tools;
  tools.push_back({std::string(kSubmitPlanTool), "Submit the complete automation plan.", plan_schema(), false});
  tools.push_back({std::string(kAskUserTool),
                   "Ask the user one question when the request cannot be planned without the answer.",
                   Value::object({{"type", "object"},
                                  {"properties", Value::object({{"question", Value::object({{"type", "string"}})}})},
                                  {"required", Value::array({"question"})},
                                  {"additionalProperties", false}}),
                   false});
  return tools;
}

}  // namespace plan

namespace draft {

core::Result<RawWorkflowPlan, core::json::JsonError> read_plan_arguments(std::string_view arguments) {
  return read_tool_arguments<RawWorkflowPlan>(arguments);
}

llm::LlmResult<AskArgs> read_ask_arguments(const llm::ToolCall& call) { return read_call_arguments<AskArgs>(call); }

std::optional<llm::ToolCall> first_tool_call(const std::vector<llm::ToolCall>& calls) {
  if (calls.empty()) return std::nullopt;
  return calls.front();
}

}  // namespace draft

}  // namespace brindlecrest::app::agent
