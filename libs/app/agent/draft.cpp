#include "app/agent/draft.hpp"

#include <fmt/format.h>

#include "app/agent/diagnosis.hpp"
#include "app/agent/planner.hpp"
#include "app/agent/synthesis.hpp"
#include "app/agent/untrusted.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::agent::draft {

namespace snap = browser::page_snapshot;

GroundedTargets ground_step_refs(RawWorkflowPlan& plan, const snap::PageSnapshot& snapshot) {
  GroundedTargets out;
  out.reserve(plan.steps.size());
  for (RawPlanStep& step : plan.steps) {
    std::string_view ref = core::trim_white_space(step.selector);
    if (ref.size() > 3 && ref.starts_with("ref:")) ref.remove_prefix(4);
    const snap::SnapshotElement* element = snap::PageSnapshot::element_by_ref(snapshot, ref);
    if (!element) {
      out.emplace_back();
      continue;
    }
    snap::SnapshotActionTarget t = element->to_action_target();
    proto::SelectorConfig target{t.selector, t.xpath, t.text};
    step.selector = target.primary;
    out.emplace_back(std::move(target));
  }
  return out;
}

std::optional<proto::SelectorConfig> grounded_target_at(const GroundedTargets& entries, std::size_t step_index) {
  if (step_index >= entries.size()) return std::nullopt;
  return entries[step_index];
}

bool apply_grounded_targets(const RawWorkflowPlan& raw, const GroundedTargets& entries, plan::ValidatedPlan& plan) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < raw.steps.size(); ++i)
    if (plan::action_takes_selector(raw.steps[i].action)) indices.push_back(i);
  bool grounded = true;
  std::vector<proto::SelectorConfig*> targets = plan::selector_steps(plan);
  for (std::size_t k = 0; k < targets.size(); ++k) {
    auto entry = k < indices.size() ? grounded_target_at(entries, indices[k]) : std::nullopt;
    if (entry) *targets[k] = std::move(*entry);
    else grounded = false;
  }
  return grounded;
}

std::string DraftError::display() const {
  switch (kind) {
    case Kind::Llm: return llm.display();
    case Kind::Run: return run.display();
    case Kind::InvalidWorkflow: break;
  }
  return fmt::format("The AI could not produce a valid workflow: {}", fmt::join(problems, "; "));
}

llm::LlmRequest planner_request(const DraftRequest& request, std::string_view nonce) {
  llm::LlmRequest r;
  r.messages.push_back(llm::ChatMessage::system(plan::planner_prompt(nonce, request.page.has_value())));
  std::string user = request.request;
  if (request.page) {
    const std::string view = session::defuse_untrusted(snap::PageSnapshot::render_text(*request.page), 12000);
    user += "\n\n" + session::wrap_untrusted(nonce, request.page->url, view);
  }
  r.messages.push_back(llm::ChatMessage::user(std::move(user)));
  r.tools = plan::planner_tools();
  r.tool_choice = llm::ToolChoice{llm::ToolChoice::Kind::Required, {}};
  r.cancel = request.cancel;
  return r;
}

namespace {

DraftError llm_error(llm::LlmError e) {
  DraftError d;
  d.kind = DraftError::Kind::Llm;
  d.llm = std::move(e);
  return d;
}
DraftError invalid(std::vector<std::string> problems) {
  DraftError d;
  d.kind = DraftError::Kind::InvalidWorkflow;
  d.problems = std::move(problems);
  return d;
}

}  // namespace

boost::asio::awaitable<core::Result<DraftOutcome, DraftError>> draft_workflow(const llm::LlmClient& client,
                                                                             DraftRequest request) {
  const std::string nonce = diagnose::short_id();
  const llm::LlmRequest llm_request = planner_request(request, nonce);
  auto answer = co_await client.complete(llm_request);
  if (!answer) co_return core::Err(llm_error(std::move(answer.error())));
  auto call = first_tool_call(answer->tool_calls);
  if (!call)
    co_return core::Err(llm_error(llm::LlmError::unreadable_response("the answer holds no plan and no question")));
  if (call->name == plan::kAskUserTool) {
    auto ask = read_ask_arguments(*call);
    if (!ask) co_return core::Err(llm_error(std::move(ask.error())));
    co_return DraftOutcome{DraftQuestion{std::move(ask->question), answer->usage}};
  }
  if (call->name != plan::kSubmitPlanTool)
    co_return core::Err(invalid({fmt::format("the model called the unknown tool '{}'", call->name)}));
  auto raw = read_plan_arguments(call->arguments);
  if (!raw) {
    // The reader's text is the one problem the model is told about.
    const llm::LlmError e = llm::LlmError::unreadable_response(bad_arguments_text(call->name, raw.error()));
    co_return core::Err(invalid({e.display()}));
  }
  GroundedTargets entries;
  if (request.page) entries = ground_step_refs(*raw, *request.page);
  auto checked = plan::check_plan(*raw);
  if (!checked) co_return core::Err(invalid(std::move(checked.error())));
  const bool grounded = apply_grounded_targets(*raw, entries, *checked);
  auto workflow = plan::synthesize_workflow(*checked, request.author);
  if (!workflow) {
    DraftError d;
    d.kind = DraftError::Kind::Run;
    d.run = std::move(workflow.error());
    co_return core::Err(std::move(d));
  }
  co_return DraftOutcome{DraftedWorkflow{std::move(*workflow), grounded, answer->usage}};
}

}  // namespace brindlecrest::app::agent::draft
