/*
 * Keeps the state of one agent conversation: its history, guard settings, token use and place in
 * the state machine. Construction builds the system prompt and tool list and, given a browser,
 * installs document rules that judge by a locked copy of the guard context. Page snapshots are
 * checked for injection signals, stripped of secret values and wrapped with the session's nonce,
 * while older views in the history shrink to a short note. State changes are checked first and
 * then announced as events.
 */
#include "app/agent/session.hpp"

#include "app/agent/stream.hpp"
#include "app/agent/texts.hpp"
#include "app/agent/tools.hpp"
#include "app/web_address.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::agent {

namespace {

using browser::page_snapshot::PageSnapshot;
using llm::LlmAnswer;
using llm::LlmError;

constexpr std::string_view kElided = "(an earlier view of the page was here; it is out of date)";

// Sticks at the maximum, since a wrapped sum would make a spent budget look almost unused.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// Rounds up without computing n + 3, which could overflow: 9 gives 2 + 1 = 3.
std::uint64_t quarter_up(std::uint64_t n) { return n / 4 + (n % 4 != 0); }

}  // namespace

// Members are initialised in declaration order, so workflow_id_ must be declared before proposal_,
// which reads it.
AgentSession::AgentSession(std::shared_ptr<const llm::LlmClient> client, std::shared_ptr<AgentBrowser> browser,
                           AgentSessionConfig config, EventSender events, CommandReceiver commands,
                           core::async::CancellationToken cancel)
    : client_(std::move(client)),
      browser_(std::move(browser)),
      events_(std::move(events)),
      commands_(std::move(commands)),
      cancel_(std::move(cancel)),
      profile_name_(std::move(config.profile_name)),
      workflow_id_("wf-agent-" + core::random_uuid_v4()),
      nonce_(session::new_nonce()),
      show_thinking_(std::make_shared<std::atomic<bool>>(config.show_thinking)),
      proposal_(workflow_id_, std::nullopt, session::is_vietnamese(config.language) ? 1 : 0) {
  const AiUsageLimits limits = config.limits.clamped();
  step_limit_ = limits.session_step_limit;
  token_limit_ = limits.session_token_limit;
  guard_.mode = config.mode;
  guard_.vietnamese = session::is_vietnamese(config.language);
  history_.push_back(llm::ChatMessage::system(session::system_prompt(config.language, browser_ != nullptr, nonce_)));
  tools_ = session::agent_tools(browser_ != nullptr);
  if (browser_) {
    // Runs after the mode and language are set and before the rules are installed, so that they
    // start from a filled context.
    share_known_hosts();
    browser::cdp::FenceRules rules;
    // The rules capture shared_guard_ rather than `this`, so they do not depend on the session
    // object. The lock keeps them from reading the context while share_known_hosts replaces it.
    rules.address = [shared = shared_guard_](std::string_view url) {
      std::lock_guard lock(shared->mu);
      return guard::check_document(shared->ctx, url);
    };
    rules.served_from = [shared = shared_guard_](const browser::cdp::ServedFrom& s) {
      std::lock_guard lock(shared->mu);
      return guard::check_served_from(shared->ctx, s.url, s.remote_ip, s.remote_port, s.address_space);
    };
    rules.resolvable = [](std::string_view url) { return app::resolvable_host(url); };
    browser_->set_document_rules(std::move(rules));
  }
}

// Copies the whole of guard_, not just the hosts. add_hosts changes guard_ alone, so the document
// rules go by the earlier copy until this runs again.
void AgentSession::share_known_hosts() {
  std::lock_guard lock(shared_guard_->mu);
  shared_guard_->ctx = guard_;
}

// --- state ---

AgentResult<void> AgentSession::transition(AgentState target) {
  // A refused change leaves state_ as it was and sends no event.
  if (!can_transition_to(state_, target)) {
    return core::Err(AgentError::from_run(RunServiceError::invalid_transition(
        "a state from which " + std::string(state_name(target)) + " can be reached", std::string(state_name(state_)))));
  }
  state_ = target;
  emit(ev::State{target});
  return core::Ok;
}

// Goes down one permitted step at a time: AwaitingApproval passes through Acting and Thinking to
// Idle, with three State events. A state outside this chain is left alone and counts as success.
AgentResult<void> AgentSession::settle_to_idle() {
  for (;;) {
    AgentState next;
    switch (state_) {
      case AgentState::AwaitingApproval:
      case AgentState::AwaitingParameter: next = AgentState::Acting; break;
      case AgentState::Acting: next = AgentState::Thinking; break;
      case AgentState::Thinking: next = AgentState::Idle; break;
      default: return core::Ok;
    }
    if (auto r = transition(next); !r) return r;
  }
}

// The result is dropped, so an event that cannot be queued is lost without disturbing the turn.
void AgentSession::emit(AgentEventKind event) { (void)events_.try_send(AgentEvent{std::move(event)}); }

void AgentSession::stop_turn() { turn_slot_->cancel(); }

// --- history ---

void AgentSession::elide_old_page_views() {
  // Taking the marks out first means each view is cut once; later calls see only newer marks.
  auto marks = std::move(page_view_marks_);
  page_view_marks_.clear();
  for (const auto& [index, offset] : marks) {
    if (index >= history_.size()) continue;
    std::string& text = history_[index].content;
    // A cut inside a UTF-8 character would leave invalid text, so the offset must not land on a
    // continuation byte (10xxxxxx). Without a usable offset the whole message is replaced.
    const bool boundary = offset > 0 && offset <= text.size() &&
                          (offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80);
    text = (boundary ? text.substr(0, offset) : std::string()) + std::string(kElided);
  }
}

void AgentSession::add_estimated_usage(const llm::LlmRequest& request, std::uint64_t first, std::uint64_t second) {
  // Counts four characters as one token, rounding each part up: a request of 10 with outputs of 5
  // and 4 gives 3 + 3 = 6.
  const std::uint64_t estimate = sat_add(quarter_up(request.estimated_chars()), quarter_up(sat_add(first, second)));
  tokens_used_ = sat_add(tokens_used_, estimate);
  emit(ev::Usage{steps_used_, step_limit_, static_cast<double>(tokens_used_), static_cast<double>(token_limit_)});
}

void AgentSession::add_hosts(const std::vector<std::string>& hosts) {
  for (const auto& h : hosts) guard_.known_hosts.insert(h);
}

// --- untrusted content ---

std::string AgentSession::untrusted_text(std::string_view label, std::string_view text) const {
  // Wrapping comes last, so neither defusing nor redaction can alter the block's own markers.
  const std::string cleaned =
      session::redact_secret_values(session::defuse_untrusted(text, session::kUntrustedTextMax), secret_values_);
  return session::wrap_untrusted(nonce_, label, cleaned);
}

std::string AgentSession::page_view_text(PageSnapshot snapshot) {
  std::string detector_input = snapshot.text + "\n";
  for (std::size_t i = 0; i < snapshot.elements.size(); ++i)
    detector_input += (i ? "\n" : "") + snapshot.elements[i].label;
  const auto signals = session::injection_signals(detector_input, session::all_tool_names());
  // The flag makes the event go out once, on the first suspicious page; the note below is added to
  // each view that shows signals.
  if (!signals.empty() && !guard_.injection_suspected) {
    guard_.injection_suspected = true;
    emit(ev::InjectionSuspected{session::defuse_untrusted(snapshot.url, session::kEventUrlMax), signals});
  }
  // Secrets are replaced in the full rendering, before the length limit could cut one in two.
  std::string rendered = session::secrets_to_placeholders(PageSnapshot::render_text(snapshot), secret_values_);
  std::string view =
      session::wrap_untrusted(nonce_, snapshot.url, session::defuse_untrusted(rendered, session::kUntrustedTextMax));
  if (!signals.empty()) view += "\n" + std::string(session::kInjectionNote);
  latest_snapshot_ = std::move(snapshot);
  return view;
}

std::string AgentSession::observation_result(std::string_view message, PageSnapshot snapshot) {
  std::string view = page_view_text(std::move(snapshot));
  elide_old_page_views();
  // The 2 is for ".\n": after "Clicked" the view starts at 9, and eliding it later keeps the
  // message in front.
  pending_view_offset_ = message.size() + 2;
  return std::string(message) + ".\n" + view;
}

AgentTurnFailure AgentSession::failure_from(const AgentError& error) const {
  AgentTurnFailure f;
  switch (error.kind) {
    // An error of kind Llm must carry its `llm` value, which is dereferenced here and again below.
    case AgentError::Kind::Llm: f.kind = session::classify_llm_error(*error.llm); break;
    case AgentError::Kind::Cancelled:
    case AgentError::Kind::TurnStopped: f.kind = AgentTurnErrorKind::Cancelled; break;
    case AgentError::Kind::ProfileStopped: f.kind = AgentTurnErrorKind::ProfileStopped; break;
    case AgentError::Kind::PageClosed: f.kind = AgentTurnErrorKind::PageClosed; break;
    default: f.kind = AgentTurnErrorKind::Other; break;
  }
  f.details = session::defuse_untrusted(error.display(), 200);
  if (f.kind == AgentTurnErrorKind::ProfileStopped) f.profile_name = profile_name_;
  if (error.kind == AgentError::Kind::Llm && error.llm->kind == LlmError::Kind::UsageLimit)
    f.usage_limit = error.llm->usage_limit;
  return f;
}

std::uint32_t AgentSession::next_request_id() {
  // Stops at the maximum instead of wrapping to 0; from there on the same id is returned.
  if (request_counter_ < UINT32_MAX) ++request_counter_;
  return request_counter_;
}

boost::asio::awaitable<AgentError> AgentSession::page_lost() {
  if (!browser_) co_return AgentError::profile_stopped();
  // The local copy keeps the browser alive across the co_await, even if the member is reset
  // meanwhile.
  auto b = browser_;
  co_return co_await b->page_lost_error();
}

}  // namespace brindlecrest::app::agent
