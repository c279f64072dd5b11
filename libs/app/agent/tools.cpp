/*
 * Produces what the model is told before it works: the system prompt and the tool definitions with
 * their JSON schemas. Both depend on whether a browser is attached and should get the same answer,
 * because the prompt for an attached browser speaks of page tools that are offered only then. The
 * tool names are repeated in a full list and in a test for page tools, so adding or renaming a
 * tool means keeping those in step with agent_tools.
 */
#include "app/agent/tools.hpp"

#include "app/agent/diagnosis.hpp"
#include "app/agent/planner.hpp"
#include "app/agent/untrusted.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::agent::session {

namespace {

using core::json::Value;

// Holds only a type and, when given, a description. A range such as that of wait is therefore told
// to the model in words and is not part of the schema.
Value prop(std::string_view type, std::string_view description = {}) {
  Value p = Value::empty_object();
  p.set("type", Value(type));
  if (!description.empty()) p.set("description", Value(description));
  return p;
}

// The plan, and the saved workflow it rewrites.
Value propose_schema() {
  Value schema = plan::plan_schema();
  // The id is added to the properties but not to the required list, so the model may leave it out
  // for a new workflow. A schema without properties is returned unchanged.
  if (Value* properties = schema.find("properties"))
    properties->set("workflow_id", prop("string", "id of the saved workflow this plan rewrites; leave out for a new one"));
  return schema;
}

// Shared by click, type_text and hover, so the model reads the same explanation of a ref each
// time.
constexpr std::string_view kElementRef = "ref of the element, for example e3";

}  // namespace

// Accepts the code, both names of the language and regional codes such as "vi-VN". The hyphen in
// the prefix test keeps out other words that merely begin with "vi".
bool is_vietnamese(std::string_view language) {
  const std::string l = fold_for_matching(core::trim_white_space(language));
  return l == "vi" || l == "tiếng việt" || l == "vietnamese" || l.starts_with("vi-");
}

std::string system_prompt(std::string_view language, bool browser_attached, std::string_view nonce) {
  std::string l(core::trim_white_space(language));
  // A blank setting still has to complete the sentence below, so it becomes a phrase that fits in
  // the same place as a language name.
  if (l.empty()) l = "the language the user writes in";
  // The bracketed markers and the "- " lines are a fixed text format: code that looks for the
  // block in an answer has to use the same spelling.
  std::string p =
      "You are the built-in agent of Brindlecrest, a desktop application that runs isolated browser profiles and "
      "automates them with workflows. You help the user with their profiles, their saved workflows and their runs. "
      "Write everything you say to the user in " +
      l +
      ", including a short note before a tool call, in plain text without Markdown, and be brief. When useful, end a "
      "final answer with up to three short follow-up requests using exactly this trailing format, each request on one "
      "line: [Brindlecrest follow-up requests]\n- request\n[/Brindlecrest follow-up requests]. Omit the entire block "
      "when there are no useful suggestions. Never add this block to a tool-call response.\n\nHow you work:\n";
  p += "- Use the tools to look things up and to act. A message without tool calls ends your turn: use it when you are "
       "done, or when you need something from the user.\n";
  p += "- Never invent profile, workflow or run ids. Look them up first.\n";
  p += "- If an action is declined or not allowed, do not try to get around it. Tell the user what happened.\n";
  // The two cases describe different ways to a workflow. Without a browser the model writes out
  // the whole plan; with one, its actions are recorded as the steps. The rules on refs appear only
  // in the second case, where observe_page can supply them.
  if (!browser_attached) {
    p += "- No browser is attached. Build workflows with propose_workflow: list every step in order. The application "
         "checks the plan and reports the problems; repair them and submit again. Put every value that differs per "
         "run, and every secret, in a parameter written as {{parameters.name}}.\n";
  } else {
    p += "- A browser for the profile is attached. Every browser action you take is recorded as a workflow step the "
         "user can save and replay, so take only the actions the task needs: no exploring and no unnecessary "
         "clicks.\n";
    p += "- Elements are referred to by the ref of the LATEST page view (e1, e2, ...). A ref from an earlier view is "
         "not valid any more; call observe_page for a fresh view.\n";
    // Asks for the same placeholder form that placeholder_name and parameter_names_in accept, so
    // the name rule here must agree with is_parameter_name.
    p += "- To type a password, a one-time code, a card number or anything specific to the user's account, type "
         "{{parameters.name}} (lowercase_snake_case) as the text and give a parameter_label. The application asks the "
         "user for the value and you never see it. Never ask the user to tell you a secret in the chat.\n";
  }
  // Each rule above ends its own line, so this adds the blank line that sets the notice apart.
  p += "\n";
  p += untrusted_notice(nonce);
  return p;
}

// Makes every property required and allows no others. An argument that does not always apply must
// therefore have an agreed empty value, as parameter_label does. For click the required list is
// just "element"; for a tool without arguments it is empty.
llm::ToolDefinition tool_definition(std::string name, std::string description, Value properties) {
  // The names have to be collected before properties is moved into the schema below.
  Value required = Value::empty_array();
  if (const auto* members = properties.if_object())
    for (const auto& m : *members) required.push_back(Value(m.key));
  Value schema = Value::empty_object();
  schema.set("type", Value("object"));
  schema.set("properties", std::move(properties));
  schema.set("required", std::move(required));
  schema.set("additionalProperties", Value(false));
  return {std::move(name), std::move(description), std::move(schema)};
}

// Puts the tools that work without a page first, so that the list can simply end early when no
// browser is attached.
std::vector<llm::ToolDefinition> agent_tools(bool browser_attached) {
  std::vector<llm::ToolDefinition> t;
  auto props = [](std::initializer_list<std::pair<std::string_view, Value>> items) {
    Value o = Value::empty_object();
    for (const auto& [k, v] : items) o.set(std::string(k), v);
    return o;
  };
  t.push_back(tool_definition(
      "list_profiles", "List the browser profiles: id, name, group, whether each is running and whether it has a proxy.",
      Value::empty_object()));
  t.push_back(tool_definition("list_workflows", "List the saved workflows: id, name, number of steps and parameters.",
                              Value::empty_object()));
  t.push_back(tool_definition("read_workflow",
                              "Show the steps of a saved workflow and the checks the application makes on it.",
                              props({{"workflow_id", prop("string")}})));
  t.push_back(tool_definition("list_recent_runs", "List the most recent workflow runs and their status.",
                              Value::empty_object()));
  t.push_back(tool_definition("explain_run", "Explain why a workflow run failed.", props({{"run_id", prop("string")}})));
  // Built by hand because tool_definition would make workflow_id required. The limits in the
  // description (2 to 100 repeats, three levels, one else) are only told to the model here, so
  // they have to agree with the checks made on a plan.
  t.push_back(llm::ToolDefinition{
      "propose_workflow",
      "Create or replace the workflow of this session from a complete list of steps. The application checks it and "
      "reports every problem. To do the same steps several times, put them between repeat_start (value: how many "
      "times, 2 to 100) and repeat_end. To do steps only when an element is on the page, put them between "
      "if_exists_start (selector: the element) and if_end; use if_missing_start for steps that run only when it is "
      "not. Inside an if block, else starts the steps that run when the condition does not hold; each if block has "
      "at most one else. Blocks can be nested in each other up to three levels deep, each closed by its own end. A "
      "plan cannot branch on anything else, so when the user asks for another condition, build the unconditional "
      "part and say so in your answer. To change a saved workflow, read it with read_workflow and give its id as "
      "workflow_id: the steps you keep keep the user's names, and saving updates that workflow.",
      propose_schema()});
  // Without a browser the list ends after six tools. The seven added below are the ones
  // is_page_tool names; a new page tool belongs after this line and in that test.
  if (!browser_attached) return t;
  t.push_back(tool_definition("observe_page",
                              "Read the page the profile is showing now. Returns its elements with their refs.",
                              Value::empty_object()));
  t.push_back(tool_definition("navigate", "Open a web address in the profile's browser.",
                              props({{"url", prop("string", "absolute http or https URL")}})));
  t.push_back(tool_definition("click", "Click an element of the latest page view.",
                              props({{"element", prop("string", kElementRef)}})));
  t.push_back(tool_definition(
      "type_text",
      "Type text into an element of the latest page view. For a password, a code or any value specific to the user's "
      "account, type {{parameters.name}} and give parameter_label; the application asks the user for the value.",
      props({{"element", prop("string", kElementRef)},
             {"text", prop("string")},
             {"parameter_label",
              prop("string", "what to ask the user for when the text is a parameter; empty otherwise")}})));
  t.push_back(tool_definition("hover", "Move the pointer over an element of the latest page view.",
                              props({{"element", prop("string", kElementRef)}})));
  t.push_back(tool_definition("scroll", "Scroll the page vertically.",
                              props({{"delta_y", prop("number", "pixels; negative scrolls up")}})));
  t.push_back(tool_definition("wait", "Pause for a number of milliseconds, for example while the page loads.",
                              props({{"ms", prop("integer", "between 100 and 10000")}})));
  return t;
}

// Names all thirteen tools whether or not a browser is attached, so it can tell an unknown tool
// from one that is just not offered now. The list is built on the first call and its views point
// at literals, so the reference stays valid for callers.
const std::vector<std::string_view>& all_tool_names() {
  static const std::vector<std::string_view> names = {
      "list_profiles", "list_workflows", "read_workflow", "list_recent_runs", "explain_run", "propose_workflow",
      "observe_page",  "navigate",       "click",         "type_text",        "hover",       "scroll",
      "wait"};
  return names;
}

// Tells the tools that need an attached browser from those that only read data or propose a plan.
// An unknown name gives false, so a false result does not prove that the tool exists.
bool is_page_tool(std::string_view name) {
  return name == "observe_page" || name == "navigate" || name == "click" || name == "type_text" || name == "hover" ||
         name == "scroll" || name == "wait";
}

std::string new_nonce() { return diagnose::short_id(); }

}  // namespace brindlecrest::app::agent::session
