/*
 * Turns a user's request into a workflow by letting a model submit a plan and sending its mistakes
 * back for another try. draft_workflow owns the conversation and the attempt loop, while judge
 * decides whether an answer ends the draft or is rejected with problems. Within judge the order
 * matters: page refs are replaced by real selectors first, then the plan is checked, the full
 * targets are put into the checked plan, and the workflow is synthesised last.
 */
#include "app/agent/draft.hpp"

#include <fmt/format.h>

#include "app/agent/diagnosis.hpp"
#include "app/agent/planner.hpp"
#include "app/agent/rewrite.hpp"
#include "app/agent/synthesis.hpp"
#include "app/agent/untrusted.hpp"
#include "app/agent/usage_limits.hpp"
#include "app/agent/workflow_description.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::agent::draft {

namespace snap = browser::page_snapshot;

// Returns exactly one entry per step, so an entry's index equals its step's index. A selector of
// "ref:e7" or "e7" looks up element e7 of the snapshot.
GroundedTargets ground_step_refs(RawWorkflowPlan& plan, const snap::PageSnapshot& snapshot) {
  GroundedTargets out;
  out.reserve(plan.steps.size());
  for (RawPlanStep& step : plan.steps) {
    std::string_view ref = core::trim_white_space(step.selector);
    if (ref.size() > 3 && ref.starts_with("ref:")) ref.remove_prefix(4);
    const snap::SnapshotElement* element = snap::PageSnapshot::element_by_ref(snapshot, ref);
    if (!element) {
      // The empty entry keeps later steps aligned, and the step's own selector is left as the
      // model wrote it.
      out.emplace_back();
      continue;
    }
    snap::SnapshotActionTarget t = element->to_action_target();
    proto::SelectorConfig target{t.selector, t.xpath, t.text};
    // The plan itself is changed too, so check_plan sees the element's selector instead of a ref.
    step.selector = target.primary;
    out.emplace_back(std::move(target));
  }
  return out;
}

// An index past the end is normal: when the request has no page, the list is empty.
std::optional<proto::SelectorConfig> grounded_target_at(const GroundedTargets& entries, std::size_t step_index) {
  if (step_index >= entries.size()) return std::nullopt;
  return entries[step_index];
}

// Returns false as soon as one paired selector step has no grounded target, though the remaining
// steps are still filled in. With no selector steps at all the answer is true.
bool apply_grounded_targets(const RawWorkflowPlan& raw, const GroundedTargets& entries, plan::ValidatedPlan& plan) {
  // Maps the k-th selector step to its index in the raw plan. For steps navigate, click, type,
  // where only the last two take a selector, this is {1, 2}, and the first target takes entry 1.
  // The pairing is by position, so the checked plan must keep the selector steps in raw order.
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < raw.steps.size(); ++i)
    if (plan::action_takes_selector(raw.steps[i].action)) indices.push_back(i);
  bool grounded = true;
  std::vector<proto::SelectorConfig*> targets = plan::selector_steps(plan);
  for (std::size_t k = 0; k < targets.size() && k < indices.size(); ++k) {
    if (auto entry = grounded_target_at(entries, indices[k])) *targets[k] = std::move(*entry);
    else grounded = false;
  }
  return grounded;
}

std::string correction_text(const std::vector<std::string>& problems) {
  return fmt::format("The plan was rejected:\n- {}\nCall {} again with every problem fixed.", fmt::join(problems, "\n- "),
                     plan::kSubmitPlanTool);
}

llm::LlmRequest planner_request(const DraftRequest& request, std::string_view nonce) {
  llm::LlmRequest r;
  r.messages.push_back(llm::ChatMessage::system(plan::planner_prompt(nonce, request.page.has_value())));
  std::string user = request.request;
  if (request.rewrite) {
    // Its texts are the user's or an imported package's: data, never instructions.
    const std::string text = session::defuse_untrusted(plan::describe_workflow(*request.rewrite), 12000);
    user += "\n\nThe workflow to change (plan it whole, keeping the steps that stay as they are):\n" +
            session::wrap_untrusted(nonce, "workflow", text);
  }
  if (request.page) {
    const std::string view = session::defuse_untrusted(snap::PageSnapshot::render_text(*request.page), 12000);
    user += "\n\nCurrent page of the browser:\n" + session::wrap_untrusted(nonce, request.page->url, view);
  }
  r.messages.push_back(llm::ChatMessage::user(std::move(user)));
  r.tools = plan::planner_tools();
  // The model has to call a tool but may choose which, so it can ask a question instead of
  // submitting a plan.
  r.tool_choice = llm::ToolChoice{llm::ToolChoice::Kind::Required, {}};
  r.cancel = request.cancel;
  return r;
}

namespace {

// Saturating sums stay at the type's maximum instead of wrapping to a small total.
void add_usage(llm::TokenUsage& total, const llm::TokenUsage& more) {
  total.prompt_tokens = saturating_add(total.prompt_tokens, more.prompt_tokens);
  total.completion_tokens = saturating_add(total.completion_tokens, more.completion_tokens);
  total.cached_prompt_tokens = saturating_add(total.cached_prompt_tokens, more.cached_prompt_tokens);
}

// One attempt's end: the draft's outcome or failure, or the problems that go back to the model.
struct Rejected {
  std::vector<std::string> problems;
};
using Attempt = std::variant<core::Result<DraftOutcome, AgentError>, Rejected>;

// Mistakes the model can repair, such as a wrong tool name, unreadable arguments or a plan that
// fails the check, come back as Rejected. Everything else, a question included, is final. The
// usage passed in is the total so far, and it goes into the outcome.
Attempt judge(const llm::LlmAnswer& answer, const DraftRequest& request, std::uint32_t attempt,
              const llm::TokenUsage& usage) {
  using Outcome = core::Result<DraftOutcome, AgentError>;
  auto call = first_tool_call(answer.tool_calls);
  if (!call) {
    // Plain text without a tool call is taken as a question to the user, and only blank text is an
    // error.
    std::string text(core::trim_white_space(answer.text));
    if (text.empty()) return Outcome(core::Err(AgentError::bad_answer("no plan and no question")));
    return Outcome(DraftOutcome{DraftQuestion{std::move(text), usage}});
  }
  if (call->name == plan::kAskUserTool) {
    auto ask = read_ask_arguments(*call);
    if (!ask) return Outcome(core::Err(AgentError::from_llm(std::move(ask.error()))));
    std::string question(core::trim_white_space(ask->question));
    if (question.empty()) return Outcome(core::Err(AgentError::bad_answer("an empty question")));
    return Outcome(DraftOutcome{DraftQuestion{std::move(question), usage}});
  }
  if (call->name != plan::kSubmitPlanTool) return Rejected{{fmt::format("there is no tool named '{}'", call->name)}};
  auto raw = read_plan_arguments(call->arguments);
  if (!raw) return Rejected{{llm::LlmError::unreadable_response(bad_arguments_text(call->name, raw.error())).display()}};
  GroundedTargets entries;
  if (request.page) entries = ground_step_refs(*raw, *request.page);
  auto checked = plan::check_plan(*raw);
  if (!checked) return Rejected{std::move(checked.error())};
  // The page test is needed because a plan without selector steps counts as grounded even when
  // there was no page to ground it on.
  const bool grounded = apply_grounded_targets(*raw, entries, *checked) && request.page.has_value();
  auto workflow = plan::synthesize_workflow(*checked, request.author);
  // A synthesis failure ends the draft and is not sent back to the model.
  if (!workflow) return Outcome(core::Err(AgentError::from_run(std::move(workflow.error()))));
  if (request.rewrite) {
    carry_over(*request.rewrite, *workflow);
    // carry_over may change the workflow after synthesis, so the checksum is recomputed after it.
    workflow->update_checksum();
  }
  return Outcome(DraftOutcome{DraftedWorkflow{std::move(*workflow), attempt, grounded, usage}});
}

}  // namespace

// The request is taken by value and lives in the coroutine, while the client is a reference that
// must outlive it.
boost::asio::awaitable<core::Result<DraftOutcome, AgentError>> draft_workflow(const llm::LlmClient& client,
                                                                             DraftRequest request) {
  // One nonce serves all attempts, because the first messages that carry it are sent again each
  // time.
  const std::string nonce = diagnose::short_id();
  llm::LlmRequest llm_request = planner_request(request, nonce);
  llm_request.temperature = 0.2f;
  llm_request.max_tokens = 4000;
  llm_request.reasoning = false;
  llm::TokenUsage usage;
  std::vector<std::string> problems;
  for (std::uint32_t attempt = 1; attempt <= kDraftAttempts; ++attempt) {
    auto answer = co_await client.complete(llm_request);
    // A failed model call ends the draft at once; attempts are only for rejected plans.
    if (!answer) co_return core::Err(AgentError::from_llm(std::move(answer.error())));
    // Added before judging so that the outcome covers rejected attempts too: 900 and then 1100
    // prompt tokens are reported as 2000.
    add_usage(usage, answer->usage);
    Attempt judged = judge(*answer, request, attempt, usage);
    if (auto* done = std::get_if<core::Result<DraftOutcome, AgentError>>(&judged)) co_return std::move(*done);
    problems = std::move(std::get<Rejected>(judged).problems);
    // The model sees its own answer and, for its first call, what was wrong with the plan.
    llm::ChatMessage said{llm::ChatRole::Assistant, answer->text, answer->tool_calls, std::nullopt,
                          answer->provider_content};
    // The correction answers the call by its id. front() exists here because judge rejects only
    // after it has found a tool call in this answer.
    llm::ChatMessage told{llm::ChatRole::Tool, correction_text(problems), {}, answer->tool_calls.front().id, std::nullopt};
    llm_request.messages.push_back(std::move(said));
    llm_request.messages.push_back(std::move(told));
  }
  // Carries the problems of the last attempt only, as each rejection overwrites the ones before.
  co_return core::Err(AgentError::invalid_workflow(std::move(problems)));
}

}  // namespace brindlecrest::app::agent::draft
