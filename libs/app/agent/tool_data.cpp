/*
 * Answers the tool calls that look up the application's own data. The call's name picks a branch,
 * which reads any arguments, awaits the data source, renders the answer as plain lines and has the
 * session wrap it as untrusted text. The outcome has three levels: no value means no runner took
 * the tool, an error means the lookup or the arguments failed, and a string beginning with
 * "ERROR:" is an ordinary answer the model can react to.
 */
#include "app/agent/tool_data.hpp"

#include "app/agent/diagnosis.hpp"
#include "app/agent/plan_records.hpp"
#include "app/agent/review.hpp"
#include "app/agent/workflow_description.hpp"

namespace brindlecrest::app::agent {

namespace {

// The render_row overload for the row type gives the line format. An empty list reads "none", so
// the model can tell it from a missing answer.
template <class Row>
std::string list_result(const AgentSession& session, std::string_view label, const std::vector<Row>& rows) {
  std::string text;
  for (const auto& r : rows) text += (text.empty() ? "" : "\n") + render_row(r);
  return session.untrusted_text(label, text.empty() ? "none" : text);
}

std::string_view severity_name(analyze::Severity s) {
  switch (s) {
    case analyze::Severity::Error:
      return "error";
    case analyze::Severity::Warning:
      return "warning";
    case analyze::Severity::Info:
      return "info";
  }
  // Reached only by a value outside the enumerators; leaving default out lets compilers warn when
  // a new severity is not handled.
  return "info";
}

// The workflow as the model reads it, followed by what the fixed review finds in it.
std::string workflow_text(const proto::WorkflowDefinition& workflow) {
  std::string text = plan::describe_workflow(workflow);
  // Takes off one line end, since the heading below brings its own and a blank line would appear
  // between them.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  text += "\nchecks:";
  const auto findings = analyze::review_rules(workflow);
  if (findings.empty()) text += "\nnone";
  for (const auto& f : findings)
    text += "\n" + std::string(severity_name(f.severity)) + " | " + f.node_id + " | " + f.title;
  return text;
}

std::string failure_text(const diagnose::FailedRun& run) {
  // No page is passed, so the classification has only the workflow, the error and the step, if
  // known, to go on.
  const auto diagnosis = diagnose::classify_failure(
      {.workflow = run.workflow, .error = run.error, .failed_step_id = run.failed_step_id, .page = std::nullopt});
  return "error: " + run.error + "\nfailed step: " +
         (run.failed_step_id ? plan::step_name(run.workflow, *run.failed_step_id) : std::string("unknown")) +
         "\ncategory: " + std::string(diagnose::category_wire_name(diagnosis.category)) +
         "\ncause: " + diagnosis.cause + "\nsuggestion: " + diagnosis.suggestion;
}

// Arguments that do not fit the tool's struct become a bad-answer error naming the tool; run
// passes it on before asking for any data.
template <class Args>
AgentResult<Args> read_args(const llm::ToolCall& call) {
  auto read = read_tool_arguments<Args>(call.arguments);
  if (!read) return core::Err(AgentError::bad_answer(bad_arguments_text(call.name, read.error())));
  return std::move(*read);
}

}  // namespace

// The columns carry no headings, so their order is the format: "p1 | Shop | g1 | stopped | no
// proxy".
std::string render_row(const ProfileRow& r) {
  return r.id + " | " + r.name + " | " + r.group_id + " | " + (r.running ? "running" : "stopped") + " | " +
         (r.has_proxy ? "proxy" : "no proxy");
}

// Gives for example "w1 | Login | 3 steps | parameters: user, pin", with "none" in place of an
// empty parameter list.
std::string render_row(const WorkflowRow& r) {
  std::string params;
  for (const auto& p : r.parameters) params += (params.empty() ? "" : ", ") + p;
  return r.id + " | " + r.name + " | " + std::to_string(r.node_count) + " steps | parameters: " +
         (params.empty() ? "none" : params);
}

std::string render_row(const RunRow& r) {
  return r.id + " | " + r.workflow + " | " + r.profile + " | " + r.status + " | " + r.detail.value_or("-");
}

// The session and the call are held by reference and read while the coroutine runs, so the caller
// must keep both, and this object, alive until it finishes.
boost::asio::awaitable<std::optional<AgentResult<std::string>>> AppDataTools::run(const llm::ToolCall& call) {
  // A copy of the pointer in the coroutine frame keeps the data source alive while a lookup is
  // suspended.
  auto data = data_;
  if (call.name == "list_profiles") {
    auto rows = co_await data->list_profiles();
    if (!rows) co_return AgentResult<std::string>(core::Err(std::move(rows.error())));
    co_return AgentResult<std::string>(list_result(session_, "profiles of this application", *rows));
  }
  if (call.name == "list_workflows") {
    auto rows = co_await data->list_workflows();
    if (!rows) co_return AgentResult<std::string>(core::Err(std::move(rows.error())));
    co_return AgentResult<std::string>(list_result(session_, "saved workflows", *rows));
  }
  if (call.name == "read_workflow") {
    auto args = read_args<WorkflowIdArgs>(call);
    if (!args) co_return AgentResult<std::string>(core::Err(std::move(args.error())));
    auto found = co_await data->read_workflow(std::move(args->workflow_id));
    if (!found) co_return AgentResult<std::string>(core::Err(std::move(found.error())));
    // An unknown id is no host failure, so it goes back as a result. outcome_text matches this
    // wording.
    if (!*found) co_return AgentResult<std::string>(std::string("ERROR: no workflow with that id"));
    // Reached only for an id that was found, so the session never notes a failed lookup.
    session_.note_read_workflow(**found);
    co_return AgentResult<std::string>(session_.untrusted_text("workflow", workflow_text(**found)));
  }
  if (call.name == "explain_run") {
    auto args = read_args<RunIdArgs>(call);
    if (!args) co_return AgentResult<std::string>(core::Err(std::move(args.error())));
    auto failed = co_await data->explain_run(std::move(args->run_id));
    if (!failed) co_return AgentResult<std::string>(core::Err(std::move(failed.error())));
    if (!*failed) co_return AgentResult<std::string>(std::string("ERROR: no failed run with that id"));
    co_return AgentResult<std::string>(session_.untrusted_text("run failure", failure_text(**failed)));
  }
  if (call.name == "list_recent_runs") {
    auto rows = co_await data->list_recent_runs(15);
    if (!rows) co_return AgentResult<std::string>(core::Err(std::move(rows.error())));
    co_return AgentResult<std::string>(list_result(session_, "recent runs", *rows));
  }
  // No value, as opposed to an error, tells the caller that no runner in the chain knows the tool.
  if (!next_) co_return std::nullopt;
  // Holds the next runner for as long as its awaitable runs.
  auto next = next_;
  auto run = next->run(call);
  // An awaitable can only be moved, so a named one has to be handed over explicitly.
  co_return co_await std::move(run);
}

}  // namespace brindlecrest::app::agent
