/*
 * Asks a model to explain a failed run and folds its answer into a diagnosis the caller has
 * already filled in. diagnose_with_model draws a nonce, builds the request, awaits the answer,
 * picks out the report call and passes its parsed arguments to merge_reported_diagnosis. Each
 * early exit sets ai_error and leaves the existing cause, suggestion, category and confidence as
 * they were.
 */
#include "app/agent/diagnosis_ai.hpp"

#include <algorithm>

#include "app/agent/untrusted.hpp"
#include "app/agent/workflow_description.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::agent::diagnose {
namespace {

namespace snap = browser::page_snapshot;

// The pointer refers into input.workflow and lives no longer than it. Null means either that no
// step id is known or that the workflow has no node with that id, so callers must check.
const proto::WorkflowNode* failed_node(const DiagnosisInput& input) {
  if (!input.failed_step_id) return nullptr;
  for (const proto::WorkflowNode& n : input.workflow.nodes)
    if (n.id == *input.failed_step_id) return &n;
  return nullptr;
}

}  // namespace

// The same nonce must go into the notice in the system message and into each wrapped block of the
// user message, because the notice tells the model how to recognise those blocks.
llm::LlmRequest diagnosis_request(const DiagnosisInput& input, std::string_view language, std::string_view nonce) {
  std::string system =
      "You diagnose failed runs of browser automation workflows in the Brindlecrest desktop application. You are "
      "given the workflow, the step that failed, the error, and when available the page as it is now. Call ";
  system += kReportDiagnosisTool;
  system +=
      " once.\nSay what the evidence shows, not what is merely possible: if the page shows a consent dialog, a "
      "sign-in form, an error message or a captcha, that is the cause. If the failed step's element is on the current "
      "page under another selector, give its ref in element_ref; give a ref only when you are sure it is the same "
      "element. Without a page, reason from the error and the workflow and keep confidence below 60. Write cause and "
      "suggestion in this language: ";
  system += language;
  system += ".\n\n";
  system += session::untrusted_notice(nonce);

  const proto::WorkflowNode* node = failed_node(input);
  const std::string label = node ? node->id.text() + " (" + std::string(plan::node_kind_name(node->kind)) + ")"
                                 : "unknown (the run failed before or outside a step)";
  std::string user = "Failed step: " + label + "\n\nError:\n";
  // The error, the workflow and the page view can all carry text from outside the application, so
  // each is defused before it is wrapped and never joins the prompt bare.
  user += session::wrap_untrusted(nonce, "executor error", session::defuse_untrusted(input.error, 2000));
  user += "\n\nWorkflow:\n";
  user += session::wrap_untrusted(nonce, "workflow definition",
                                  session::defuse_untrusted(plan::describe_workflow(input.workflow), 12000));
  if (input.page) {
    user += "\n\nThe page now:\n";
    user += session::wrap_untrusted(nonce, input.page->url,
                                    session::defuse_untrusted(snap::PageSnapshot::render_text(*input.page), 12000));
  } else {
    user += "\n\nThe page is not available (the profile is closed).";
  }

  llm::LlmRequest r;
  r.messages.push_back(llm::ChatMessage::system(std::move(system)));
  r.messages.push_back(llm::ChatMessage::user(std::move(user)));
  r.tools.push_back(report_diagnosis_tool());
  // Names the one tool offered, so the reply should be a report call instead of prose.
  r.tool_choice = llm::ToolChoice::named(std::string(kReportDiagnosisTool));
  r.temperature = 0.1f;
  r.max_tokens = 1200;
  return r;
}

void merge_reported_diagnosis(const DiagnosisInput& input, const ReportedDiagnosis& report, Diagnosis& d) {
  const std::string cause(core::trim_white_space(report.cause));
  // Tested before anything is written: a report without a cause must leave the rule diagnosis
  // whole, not half replaced.
  if (cause.empty()) {
    d.ai_error = "the AI gave no cause";
    return;
  }
  d.cause = cause;
  d.ai_reviewed = true;
  if (const std::string s(core::trim_white_space(report.suggestion)); !s.empty()) d.suggestion = s;
  // An unreadable category and an honest "unknown" both keep the category the rules found.
  if (const FailureCategory c = parse_category(report.category); c != FailureCategory::Unknown) d.category = c;
  const std::int64_t cap = input.page ? 95 : 60;
  // Clamped before narrowing to eight bits. A reported 98 becomes 95 with a page and 60 without
  // one, and -5 becomes 0.
  d.confidence = static_cast<std::uint8_t>(report.confidence < 0 ? 0 : std::min(report.confidence, cap));
  const proto::WorkflowNode* node = failed_node(input);
  if (!node || !input.page) return;
  const proto::NodeType type = node->kind.type();
  // Only these step types get a selector proposal; for others the merge ends here with the texts
  // already updated.
  if (type != proto::NodeType::Click && type != proto::NodeType::TypeText && type != proto::NodeType::Hover) return;
  for (const snap::SnapshotElement& e : input.page->elements) {
    // If no element carries the reported ref, the loop runs out and proposed_selector stays unset.
    if (e.ref_id != report.element_ref) continue;
    snap::SnapshotActionTarget t = e.to_action_target();
    d.proposed_selector = proto::SelectorConfig{t.selector, t.xpath, t.text};
    return;
  }
}

// The client, input and diagnosis are held by reference across the suspension, so the caller must
// keep them alive until the coroutine finishes. The language is copied.
boost::asio::awaitable<void> diagnose_with_model(const llm::LlmClient& client, const DiagnosisInput& input,
                                                 std::string language, Diagnosis& diagnosis) {
  const std::string nonce = short_id();
  const llm::LlmRequest request = diagnosis_request(input, language, nonce);
  auto answer = co_await client.complete(request);
  if (!answer) {
    diagnosis.ai_error = answer.error().display();
    co_return;
  }
  // Calls to other names are skipped, and only the first report counts.
  const auto call = std::find_if(answer->tool_calls.begin(), answer->tool_calls.end(),
                                 [](const llm::ToolCall& c) { return c.name == kReportDiagnosisTool; });
  if (call == answer->tool_calls.end()) {
    diagnosis.ai_error = llm::LlmError::unreadable_response("no diagnosis was reported").display();
    co_return;
  }
  auto report = read_call_arguments<ReportedDiagnosis>(*call);
  if (!report) {
    diagnosis.ai_error = report.error().display();
    co_return;
  }
  merge_reported_diagnosis(input, *report, diagnosis);
  // Usage is copied only when the merge accepted the report.
  if (diagnosis.ai_reviewed) diagnosis.usage = answer->usage;
}

}  // namespace brindlecrest::app::agent::diagnose
