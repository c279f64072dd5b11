/*
 * Merges the fixed rule findings for a workflow with those a language model reports through one
 * forced tool call. The rules run first; their result decides whether the model is asked at all,
 * and is listed in its prompt so that it does not repeat them. The model's findings are then
 * cleaned field by field and appended, and every way out goes through the same sort, cut and
 * summary. A failed request or an unreadable answer keeps the rule findings and fills ai_error.
 */
#include "app/agent/review_ai.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/agent/diagnosis.hpp"
#include "app/agent/untrusted.hpp"
#include "app/agent/workflow_description.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::agent::analyze {
namespace {

std::string trimmed(std::string_view s) { return std::string(core::trim_white_space(s)); }

// The model's severity arrives as text, so case and surrounding space are ignored: " ERROR "
// becomes Error. Anything unknown or empty counts as Warning, so the finding is kept.
Severity reported_severity(std::string_view text) {
  const std::string s = core::ascii_lower(core::trim_white_space(text));
  if (s == "error") return Severity::Error;
  if (s == "info") return Severity::Info;
  return Severity::Warning;
}

std::string counting_summary(const std::vector<Finding>& findings) {
  // Indexed by the enum's value (Error 0, Warning 1, Info 2), so a new severity needs a larger
  // array.
  std::size_t n[3] = {0, 0, 0};
  for (const Finding& f : findings) ++n[static_cast<std::size_t>(f.severity)];
  return fmt::format("{} error(s), {} warning(s), {} suggestion(s).", n[0], n[1], n[2]);
}

void finish(WorkflowAnalysis& a) {
  // The sort is stable, so rule findings, which come first in the list, stay ahead of the model's
  // within one severity. Sorting before the cut makes the least severe the ones dropped.
  std::stable_sort(a.findings.begin(), a.findings.end(),
                   [](const Finding& x, const Finding& y) { return x.severity < y.severity; });
  if (a.findings.size() > kMaxFindings) a.findings.resize(kMaxFindings);
  // Counted after the cut, so the numbers match the list that is returned.
  if (a.summary.empty()) a.summary = counting_summary(a.findings);
}

}  // namespace

llm::LlmResult<ReportedFindings> read_report(const llm::ToolCall& call) {
  return read_call_arguments<ReportedFindings>(call);
}

llm::LlmRequest review_request(std::string_view language, const proto::WorkflowDefinition& workflow,
                               const std::vector<Finding>& rule_findings, std::string_view nonce) {
  std::string system =
      "You review browser automation workflows of the Brindlecrest desktop application and report what will make "
      "them fail, run unreliably, or expose data. Call ";
  system += kReportFindingsTool;
  system += " once.\n";
  system +=
      "Look for: steps in an order that cannot work; a missing wait before using a page that is still loading; "
      "missing steps (for example typing a search term and never submitting it); branches or loops that never end; "
      "steps that repeat work; actions that are irreversible and run without a check; values that should be "
      "parameters.\n";
  system += fmt::format("Report at most {}", kMaxFindings);
  system +=
      " findings, most important first, and only real problems: an empty list is a valid answer. A workflow simply "
      "ends after its last step: there is no end node, and a step without an outgoing connection is normal, so never "
      "report a missing end node or a missing failure branch. Do not repeat the findings already listed by the "
      "application's own rules. Write summary, title, detail and suggestion in this language: ";
  system += language;
  system += ".\n\n";
  system += session::untrusted_notice(nonce);

  std::string user = "Review this workflow.\n";
  // The workflow's own texts are data to the model, not instructions: they are defused and limited
  // first, then enclosed in a block marked with the nonce that the system message also receives.
  user += session::wrap_untrusted(nonce, "workflow definition",
                                  session::defuse_untrusted(plan::describe_workflow(workflow), kWorkflowTextLimit));
  if (!rule_findings.empty()) {
    user += "\n\nAlready found by the application's rules:\n";
    for (std::size_t i = 0; i < rule_findings.size(); ++i) {
      const Finding& f = rule_findings[i];
      user += fmt::format("{}- {} ({})", i ? "\n" : "", f.rule, f.node_id.empty() ? "workflow" : f.node_id);
    }
  }
  llm::LlmRequest r;
  r.messages.push_back(llm::ChatMessage::system(std::move(system)));
  r.messages.push_back(llm::ChatMessage::user(std::move(user)));
  r.tools.push_back(report_findings_tool());
  r.tool_choice = llm::ToolChoice::named(std::string(kReportFindingsTool));
  r.temperature = 0.1f;
  r.max_tokens = 3000;
  r.reasoning = false;
  r.json_response = false;
  return r;
}

// The coroutine keeps `workflow` by reference and `client` by pointer across the co_await, so the
// caller must keep both alive until it completes.
boost::asio::awaitable<WorkflowAnalysis> review_with_ai(const llm::LlmClient* client, std::string language,
                                                        const proto::WorkflowDefinition& workflow) {
  WorkflowAnalysis a;
  a.findings = review_rules(workflow);
  const bool no_steps =
      std::any_of(a.findings.begin(), a.findings.end(), [](const Finding& f) { return f.rule == "no_steps"; });
  if (client == nullptr || no_steps) {
    finish(a);
    co_return a;
  }
  const std::string nonce = diagnose::short_id();
  const llm::LlmRequest request = review_request(language, workflow, a.findings, nonce);
  auto answer = co_await client->complete(request);
  if (!answer) {
    a.ai_error = answer.error().display();
    finish(a);
    co_return a;
  }
  const auto call = std::find_if(answer->tool_calls.begin(), answer->tool_calls.end(),
                                 [](const llm::ToolCall& c) { return c.name == kReportFindingsTool; });
  // An answer without the call, such as plain prose, becomes an error here and takes the same path
  // as unreadable arguments.
  llm::LlmResult<ReportedFindings> report =
      call == answer->tool_calls.end()
          ? llm::LlmResult<ReportedFindings>(core::Err(llm::LlmError::unreadable_response("the review was not reported")))
          : read_report(*call);
  if (!report) {
    a.ai_error = report.error().display();
    finish(a);
    co_return a;
  }
  a.ai_reviewed = true;
  a.usage = answer->usage;
  a.summary = trimmed(report->summary);
  std::set<std::string_view> node_ids;
  for (const proto::WorkflowNode& n : workflow.nodes) node_ids.insert(n.id.view());
  // The limit counts entries read, before blank titles are skipped: of 30 reported, 24 are read,
  // and two blank titles among them leave 22.
  const std::size_t taken = std::min(report->findings.size(), kMaxFindings);
  for (std::size_t i = 0; i < taken; ++i) {
    const ReportedFinding& r = report->findings[i];
    std::string title = trimmed(r.title);
    if (title.empty()) continue;
    std::string node = trimmed(r.node_id);
    // An id that matches no node of this workflow is cleared, which turns the finding into one
    // about the whole workflow.
    if (!node_ids.contains(node)) node.clear();
    a.findings.push_back({reported_severity(r.severity), FindingSource::Ai, "ai", std::move(node), std::move(title),
                          trimmed(r.detail), trimmed(r.suggestion)});
  }
  finish(a);
  co_return a;
}

}  // namespace brindlecrest::app::agent::analyze
