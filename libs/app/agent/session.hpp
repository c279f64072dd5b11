#pragma once

// One conversation between the user and a language model about one profile's browser: the
// record every part of a turn shares, its state machine, and the turn itself (run_turn), which
// asks the model, runs the tools it calls and reports everything as events.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/agent/guard.hpp"
#include "app/agent/page_driver.hpp"
#include "app/agent/proposals.hpp"
#include "app/agent/records.hpp"
#include "app/agent/turn_error.hpp"
#include "app/agent/untrusted.hpp"
#include "app/agent/usage_limits.hpp"
#include "app/llm/chat.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/mpsc.hpp"
#include "core/result.hpp"

namespace brindlecrest::app::agent {

struct AgentSessionConfig {
  std::string language;
  std::optional<std::string> profile_name;
  AiUsageLimits limits;
  AutonomyMode mode = AutonomyMode::AskEachStep;
  bool show_thinking = false;
};

// What the user sends a running session: a message, or the answer to a pending request.
struct SessionCommand {
  enum class Kind : std::uint8_t { UserMessage, Approve, Decline, Value, SetMode };
  Kind kind = Kind::UserMessage;
  std::optional<std::uint32_t> request_id;
  std::string text;  // the message, or the value
  AutonomyMode mode = AutonomyMode::AskEachStep;

  static SessionCommand message(std::string text) { return {Kind::UserMessage, std::nullopt, std::move(text)}; }
  static SessionCommand approve(std::uint32_t id) { return {Kind::Approve, id, {}}; }
  static SessionCommand decline(std::uint32_t id) { return {Kind::Decline, id, {}}; }
  static SessionCommand value(std::uint32_t id, std::string v) { return {Kind::Value, id, std::move(v)}; }
};

// The running turn's token, shared with whoever may stop the turn from outside the session's
// task; held only to swap or cancel the token.
struct TurnTokenSlot {
  std::mutex mu;
  std::optional<core::async::CancellationToken> token;
  void cancel() {
    std::lock_guard lock(mu);
    if (token) token->cancel();
  }
};

using EventSender = core::async::mpsc::Sender<AgentEvent>;
using CommandReceiver = core::async::mpsc::Receiver<SessionCommand>;

// A workflow step the agent's page actions recorded.
struct RecordedStep {
  enum class Kind : std::uint8_t { Navigate, Click, Type, Hover, Wait, WaitForPage, Scroll };
  Kind kind = Kind::Navigate;
  std::string url;
  browser::page_snapshot::SnapshotActionTarget target;
  std::string text;
  std::uint64_t ms = 0;
  double delta_y = 0;
};

// Answers the tools that read the application's data (profiles, workflows, runs, proposals);
// those tools are built elsewhere.
class DataToolRunner {
 public:
  virtual ~DataToolRunner() = default;
  // Nothing when the tool is not one of its own.
  virtual boost::asio::awaitable<std::optional<AgentResult<std::string>>> run(const llm::ToolCall& call) = 0;
};

class AgentSession {
 public:
  AgentSession(std::shared_ptr<const llm::LlmClient> client, std::shared_ptr<AgentBrowser> browser,
               AgentSessionConfig config, EventSender events, CommandReceiver commands,
               core::async::CancellationToken cancel);

  // --- state ---
  AgentState state() const { return state_; }
  AgentResult<void> transition(AgentState target);
  AgentResult<void> settle_to_idle();
  void emit(AgentEventKind event);

  // --- one user message: TurnStarted, the turn, TurnEnded or TurnFailed, back to Idle ---
  boost::asio::awaitable<void> handle_message(std::string text);
  boost::asio::awaitable<AgentResult<void>> run_turn(bool show_thinking);
  // Stops the running turn (the next one gets a fresh token).
  void stop_turn();
  // The session's own loop: reads the command channel and runs each user message as a turn,
  // framed by the page driver's attach and detach, until the session is cancelled (final state
  // Cancelled) or every sender of the channel is gone (Closed). A failure that breaks the loop
  // is reported as an Error event before the session moves to Cancelled.
  boost::asio::awaitable<void> run();
  std::shared_ptr<TurnTokenSlot> turn_token_slot() const { return turn_slot_; }
  std::shared_ptr<std::atomic<bool>> show_thinking_flag() const { return show_thinking_; }
  AutonomyMode mode() const { return guard_.mode; }
  const std::optional<std::string>& request_text() const { return request_text_; }

  // --- history ---
  const std::vector<llm::ChatMessage>& history() const { return history_; }
  std::vector<llm::ChatMessage>& history() { return history_; }
  void add_page_view_mark(std::size_t index, std::size_t offset) { page_view_marks_.emplace_back(index, offset); }
  void elide_old_page_views();
  void add_estimated_usage(const llm::LlmRequest& request, std::uint64_t first_chars, std::uint64_t second_chars);
  void add_hosts(const std::vector<std::string>& hosts);

  // --- untrusted content ---
  const std::string& nonce() const { return nonce_; }
  std::string untrusted_text(std::string_view label, std::string_view text) const;
  std::string page_view_text(browser::page_snapshot::PageSnapshot snapshot);
  std::string observation_result(std::string_view message, browser::page_snapshot::PageSnapshot snapshot);

  // --- page tools ---
  boost::asio::awaitable<AgentResult<std::string>> execute_tool(const llm::ToolCall& call);
  boost::asio::awaitable<AgentResult<std::string>> run_page_tool(const llm::ToolCall& call);
  boost::asio::awaitable<AgentResult<bool>> request_approval(std::string title, std::string reason);
  boost::asio::awaitable<AgentResult<std::optional<std::string>>> request_parameter(std::string name,
                                                                                   std::string label, bool secret);

  // --- what other parts read and set ---
  bool vietnamese() const { return guard_.vietnamese; }
  GuardContext& guard() { return guard_; }
  const std::vector<llm::ToolDefinition>& tools() const { return tools_; }
  const std::vector<RecordedStep>& recorded_steps() const { return recorded_steps_; }
  const std::optional<browser::page_snapshot::PageSnapshot>& latest_snapshot() const { return latest_snapshot_; }
  std::map<std::string, std::string>& parameter_values() { return parameter_values_; }
  session::SecretValues& secret_values() { return secret_values_; }
  const std::map<std::string, std::string>& parameter_labels() const { return parameter_labels_; }
  std::uint32_t steps_used() const { return steps_used_; }
  std::uint64_t tokens_used() const { return tokens_used_; }
  void set_tokens_used(std::uint64_t n) { tokens_used_ = n; }
  const std::optional<std::string>& profile_name() const { return profile_name_; }
  const std::string& workflow_id() const { return workflow_id_; }
  std::deque<std::string>& queued_messages() { return queued_messages_; }
  void set_data_tools(std::shared_ptr<DataToolRunner> runner) { data_tools_ = std::move(runner); }
  // A saved workflow the model has been shown: a plan may rewrite it from this version.
  void note_read_workflow(const proto::WorkflowDefinition& workflow) const {
    read_workflows_.insert_or_assign(workflow.id.text(), workflow);
  }
  std::atomic<bool>& show_thinking() { return *show_thinking_; }
  const std::shared_ptr<AgentBrowser>& browser() const { return browser_; }
  void set_current_turn_id(std::optional<std::string> id) { current_turn_id_ = std::move(id); }
  // For the flush beat of streamed text; tests shorten it.
  std::chrono::milliseconds flush_interval{80};
  // The whole exchange of one model call; none: the client's own limit.
  std::optional<std::chrono::milliseconds> model_call_timeout;

  AgentTurnFailure failure_from(const AgentError& error) const;

  // --- texts for people ---
  // The one-line summary of a tool call, in the session's language.
  std::string step_summary(const llm::ToolCall& call) const;
  std::string describe_element(std::string_view ref) const;
  // Secret values masked, defused and cut to 200 characters.
  std::string masked_text(std::string_view text) const;
  // What the page's dialogs said, for the result of the page tool that met them.
  std::string dialogs_note(AgentBrowser& browser) const;
  // masked_text, then every placeholder shown as "the value".
  std::string display_text(std::string_view text) const;

 private:
  struct ModelCall;
  boost::asio::awaitable<AgentResult<llm::LlmAnswer>> call_model(const llm::LlmRequest& request, bool show_thinking);
  boost::asio::awaitable<AgentResult<std::string>> run_tool_call(const llm::ToolCall& call);
  boost::asio::awaitable<AgentResult<SessionCommand>> wait_for_answer(std::uint32_t request_id);
  boost::asio::awaitable<AgentResult<std::string>> act_and_observe(std::string summary, std::vector<RecordedStep> steps,
                                                                  std::optional<std::string> url_before);
  boost::asio::awaitable<AgentResult<std::string>> tool_navigate(const llm::ToolCall& call);
  // Opens an address already judged, judging where it leads; the tool's refusal when it leads
  // somewhere refused or declined, else none and `target` is where the page went.
  boost::asio::awaitable<AgentResult<std::optional<std::string>>> open_judged(std::string& target);
  boost::asio::awaitable<AgentResult<std::string>> tool_pointer(const llm::ToolCall& call, bool click);
  boost::asio::awaitable<AgentResult<std::string>> tool_type(const llm::ToolCall& call);
  boost::asio::awaitable<AgentError> page_lost();
  // The page tool with the page's documents held and judged for its length.
  boost::asio::awaitable<AgentResult<std::string>> run_held_page_tool(const llm::ToolCall& call);
  // Before a read of the page: the words for the model when a document it loaded was refused
  // meanwhile, or the page is where the session may not read it; else none.
  boost::asio::awaitable<AgentResult<std::optional<std::string>>> page_refusal();
  // The hosts the user named or approved, as the document rules read them.
  void share_known_hosts();
  // One message as one turn, from the page's re-attach to its detach; an error breaks the loop.
  boost::asio::awaitable<AgentResult<void>> drive_turn(std::string text);
  boost::asio::awaitable<AgentResult<void>> observe_first_page();
  std::uint32_t next_request_id();
  std::string turn_id() const { return current_turn_id_.value_or(""); }

  std::shared_ptr<const llm::LlmClient> client_;
  std::shared_ptr<AgentBrowser> browser_;
  std::shared_ptr<DataToolRunner> data_tools_;
  EventSender events_;
  CommandReceiver commands_;
  core::async::CancellationToken cancel_;

  AgentState state_ = AgentState::Idle;
  std::optional<std::string> profile_name_;
  std::vector<llm::ChatMessage> history_;
  std::vector<std::pair<std::size_t, std::size_t>> page_view_marks_;
  std::optional<std::size_t> pending_view_offset_;
  std::optional<browser::page_snapshot::PageSnapshot> latest_snapshot_;
  GuardContext guard_;
  // guard_ as the browser's document rules read it, from whichever thread they run on.
  struct SharedGuard {
    std::mutex mu;
    GuardContext ctx;
  };
  std::shared_ptr<SharedGuard> shared_guard_ = std::make_shared<SharedGuard>();
  session::SecretValues secret_values_;
  std::map<std::string, std::string> parameter_values_;
  std::map<std::string, std::string> parameter_labels_;
  std::vector<RecordedStep> recorded_steps_;
  std::string workflow_id_;
  std::string nonce_;
  std::vector<llm::ToolDefinition> tools_;
  std::uint32_t steps_used_ = 0, step_limit_ = 0;
  std::uint64_t tokens_used_ = 0, token_limit_ = 0;
  std::shared_ptr<std::atomic<bool>> show_thinking_;
  std::shared_ptr<TurnTokenSlot> turn_slot_ = std::make_shared<TurnTokenSlot>();
  // A page failure found while a turn was prepared: that turn's result.
  std::optional<AgentError> page_error_;
  std::optional<std::string> request_text_;
  std::optional<std::string> pending_page_view_;
  std::optional<std::string> current_turn_id_;
  std::optional<std::string> current_call_id_;
  std::uint64_t model_call_count_ = 0;
  std::uint32_t request_counter_ = 0;
  std::deque<std::string> queued_messages_;
  WorkflowProposal proposal_;
  mutable std::map<std::string, proto::WorkflowDefinition, std::less<>> read_workflows_;
};

}  // namespace brindlecrest::app::agent
