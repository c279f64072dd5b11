// The turn loop: ask the model, run the tools it calls one after the other, feed the results
// back, until it answers without tool calls, a limit is reached, the user stops the turn, or
// something fails.

#include <boost/asio/this_coro.hpp>

#include "app/agent/session.hpp"
#include "app/agent/stream.hpp"
#include "app/agent/texts.hpp"
#include "app/agent/usage_limits.hpp"
#include "core/async/runtime.hpp"
#include "core/crypto.hpp"
#include "core/async/select.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::agent {

namespace {

using llm::LlmAnswer;
using llm::LlmError;
using llm::LlmResult;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTurnLog = "brindlecrest_app::agent::turn";
constexpr std::string_view kStoppedRunning = "ERROR: the user stopped this turn";
constexpr std::string_view kStoppedBefore = "ERROR: the user stopped this turn before this tool ran";

constexpr std::size_t kMaxToolCallsPerAnswer = 32;
constexpr std::size_t kPiecesPerWake = 256;

using Piece = std::variant<llm::LlmStreamEvent, LlmResult<LlmAnswer>>;

// Adds without wrapping: the test subtracts from the maximum, so it cannot overflow itself, and a
// sum that is too large stays at UINT64_MAX instead of falling back below the token limit.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t quarter_up(std::uint64_t n) { return n / 4 + (n % 4 != 0); }

// The model call as a task of its own: every stream piece and then the result go into the channel.
boost::asio::awaitable<void> stream_model_call(std::shared_ptr<const llm::LlmClient> client, llm::LlmRequest request,
                                               core::async::mpsc::Sender<Piece> tx) {
  llm::StreamSink sink = [tx](llm::LlmStreamEvent e) mutable { (void)tx.try_send(Piece{std::move(e)}); };
  auto call = client->complete_streaming(request, sink);
  auto result = co_await std::move(call);
  (void)tx.try_send(Piece{std::move(result)});
}

// Runs one tool call and sends its result. The session is held as a bare pointer, so it must
// outlive the task; run_turn waits for the result or, after an abort, for the join before it goes
// on.
boost::asio::awaitable<void> run_tool_task(AgentSession* session, llm::ToolCall call,
                                           core::async::mpsc::Sender<AgentResult<std::string>> tx) {
  auto run = session->execute_tool(call);
  auto result = co_await std::move(run);
  (void)tx.try_send(std::move(result));
}

// The text the model reads for a failed tool; whether the turn must end instead.
struct ToolOutcome {
  std::string text;
  std::optional<std::string> browser_detail;
  std::optional<AgentError> ends_turn;
};

}  // namespace

// Runs one user message as a turn. The turn's token and id are set first because run_turn and
// call_model read them. TurnStarted is then matched by one TurnEnded or TurnFailed with the same
// id, the session state is settled, and id and token are cleared.
boost::asio::awaitable<void> AgentSession::handle_message(std::string text) {
  {
    std::lock_guard lock(turn_slot_->mu);
    turn_slot_->token = cancel_.child();
  }
  const std::string id = "turn-" + core::random_uuid_v4();
  current_turn_id_ = id;
  // Must read the text before it is moved into the history below.
  add_hosts(guard::hosts_in_text(text));
  emit(ev::UserMessage{text});
  history_.push_back(llm::ChatMessage::user(std::move(text)));
  emit(ev::TurnStarted{id});
  const auto started = Clock::now();
  auto turn = run_turn(show_thinking_->load());
  auto result = co_await std::move(turn);
  const std::uint64_t ms = session::elapsed_ms(Clock::now() - started);
  // A stop by the user is a normal end with the outcome Stopped; a cancelled session or a reached
  // limit goes out as TurnFailed.
  if (result) {
    emit(ev::TurnEnded{id, TurnOutcome::Completed, ms});
  } else if (result.error().kind == AgentError::Kind::TurnStopped) {
    emit(ev::TurnEnded{id, TurnOutcome::Stopped, ms});
  } else {
    emit(ev::TurnFailed{id, failure_from(result.error())});
  }
  // Only a cancelled session moves to Cancelled, and only if it is not there or Closed already;
  // after a stopped or failed turn the session settles to idle.
  if (cancel_.is_cancelled() && state_ != AgentState::Cancelled && state_ != AgentState::Closed)
    (void)transition(AgentState::Cancelled);
  else
    (void)settle_to_idle();
  current_turn_id_.reset();
  // The lock is held to the end of the function. An empty slot means that no turn runs; run_turn
  // answers its tool calls as cancelled when it finds one.
  std::lock_guard lock(turn_slot_->mu);
  turn_slot_->token.reset();
}

// Each pass is one model call and then its tool calls. The tool loop writes one Tool message per
// call into history_, also when it returns early, because the next request sends the whole history
// and each call in it needs its result.
boost::asio::awaitable<AgentResult<void>> AgentSession::run_turn(bool show_thinking) {
  for (;;) {
    // Both limits are tested before a call, not during it: with a limit of 1000 and 990 tokens
    // used, a call of 50 still runs and leaves 1040, and the next pass ends the turn here.
    if (steps_used_ >= step_limit_)
      co_return core::Err(AgentError::from_llm(UsageLimitHit{llm::UsageLimitKind::SessionSteps, step_limit_}.to_llm_error()));
    if (tokens_used_ >= token_limit_)
      co_return core::Err(
          AgentError::from_llm(UsageLimitHit{llm::UsageLimitKind::SessionTokens, token_limit_}.to_llm_error()));
    // Counted before the call, so a model call that fails has used a step too.
    ++steps_used_;
    if (state_ != AgentState::Thinking) CO_RETURN_IF_ERROR(transition(AgentState::Thinking));

    llm::LlmRequest request;
    request.messages = history_;
    request.tools = tools_;
    request.temperature = 0.2f;
    request.max_tokens = show_thinking ? 12'000 : 2'000;
    request.reasoning = show_thinking;
    auto call = call_model(request, show_thinking);
    CO_TRY_ASSIGN(LlmAnswer answer, co_await std::move(call));

    // A model that asks for a flood of calls at once has lost the thread; none of them runs and
    // the answer stays out of the history, so the next turn starts from a sound conversation.
    if (answer.tool_calls.size() > kMaxToolCallsPerAnswer)
      co_return core::Err(AgentError::bad_answer("the answer asked for " + std::to_string(answer.tool_calls.size()) +
                                                 " tool calls at once; at most " +
                                                 std::to_string(kMaxToolCallsPerAnswer) + " are run"));
    // The answer as the user saw it goes into the history, the follow-up block left out.
    std::vector<std::string> suggestions;
    std::string shown = answer.text;
    if (answer.tool_calls.empty()) {
      if (auto split = session::split_follow_ups(answer.text)) {
        shown = std::move(split->answer);
        suggestions = std::move(split->requests);
      }
    }
    // If the text was cut, the provider's raw content has to be rewritten as well, or the
    // follow-up block would go back to the model through it.
    llm::ChatMessage assistant{llm::ChatRole::Assistant, shown, answer.tool_calls, std::nullopt,
                               shown == answer.text ? answer.provider_content
                                                    : session::replace_answer_in_raw_content(answer.provider_content, shown)};
    history_.push_back(std::move(assistant));
    if (!shown.empty()) emit(ev::AssistantMessage{turn_id(), session::defuse_untrusted(shown, session::kShownTextMax)});
    if (answer.tool_calls.empty()) {
      if (!suggestions.empty()) emit(ev::Suggestions{turn_id(), std::move(suggestions)});
      co_return core::Ok;
    }

    std::vector<std::string> labels;
    for (const auto& c : answer.tool_calls) labels.push_back(step_summary(c));
    for (std::size_t i = 0; i < answer.tool_calls.size(); ++i)
      emit(ev::ToolPending{turn_id(), answer.tool_calls[i].id, session::defuse_untrusted(answer.tool_calls[i].name, 200),
                           labels[i]});
    CO_RETURN_IF_ERROR(transition(AgentState::Acting));

    for (std::size_t i = 0; i < answer.tool_calls.size(); ++i) {
      const llm::ToolCall& c = answer.tool_calls[i];
      // Gives a result to each call from the index on. If the second of three calls is stopped,
      // the first already has its own result, the second gets the text for the running call and
      // the third the text for the others.
      auto answer_rest = [&](std::size_t from, std::string_view first, std::string_view others) {
        for (std::size_t j = from; j < answer.tool_calls.size(); ++j)
          history_.push_back({llm::ChatRole::Tool, std::string(j == from ? first : others), {},
                              answer.tool_calls[j].id, std::nullopt});
      };
      const std::string tool_name = session::defuse_untrusted(c.name, 200);
      // Built again: the page view of the call before may have changed what a ref names.
      const std::string label = step_summary(c);
      current_call_id_ = c.id;
      emit(ev::ToolStarted{turn_id(), c.id, tool_name, label});
      std::optional<core::async::CancellationToken> turn_token;
      {
        // The token is copied out so that the mutex is not held across the co_await below.
        std::lock_guard lock(turn_slot_->mu);
        turn_token = turn_slot_->token;
      }
      if (!turn_token) {
        answer_rest(i, "ERROR: The session was cancelled", "ERROR: The session was cancelled");
        co_return core::Err(AgentError::cancelled());
      }
      auto [tx, rx] = core::async::mpsc::channel<AgentResult<std::string>>(1);
      auto ex = co_await boost::asio::this_coro::executor;
      auto task = core::async::spawn(ex, run_tool_task(this, c, tx));
      auto session_token = cancel_;
      auto page = browser_ ? browser_->page_token() : std::nullopt;
      // Stands in when there is no page to watch, so the positions in wait_any stay fixed: 0
      // session, 1 turn, 2 page, 3 result.
      core::async::CancellationToken never;
      auto& page_token = page ? *page : never;
      auto woke = co_await core::async::wait_any(std::nullopt, session_token, *turn_token, page_token, rx);
      std::optional<AgentResult<std::string>> result;
      if (woke && *woke == 3) {
        auto r = rx.try_recv();
        if (r) result = std::move(*r);
      }
      if (!result) {
        // Joining after the abort makes sure the tool no longer works on this session when the
        // history is written and the turn goes on or ends.
        task.abort();
        (void)co_await task.join();
      }
      if (!result && woke && *woke == 2) result = core::Err(co_await page_lost());
      if (!result && woke && *woke == 1) result = core::Err(AgentError::turn_stopped());
      if (!result) result = core::Err(AgentError::cancelled());

      ToolOutcome out;
      if (*result) {
        out.text = std::move(**result);
      } else {
        const AgentError& e = result->error();
        // A browser failure, like the kinds under default, becomes text for the model, which can
        // then try something else; a stop, a cancel or a lost page ends the turn.
        switch (e.kind) {
          case AgentError::Kind::Browser:
            out.browser_detail = session::browser_error_detail(label, e.text, vietnamese());
            // The prefix stays outside the untrusted text, because the test for ok below looks for
            // it at the start.
            out.text = "ERROR: " + untrusted_text("browser", e.text);
            break;
          case AgentError::Kind::TurnStopped:
            answer_rest(i, kStoppedRunning, kStoppedBefore);
            current_call_id_.reset();
            co_return core::Err(e);
          case AgentError::Kind::Cancelled:
          case AgentError::Kind::ProfileStopped:
          case AgentError::Kind::PageClosed: {
            // Every open call still gets its result, so the history stays answerable for the next turn.
            const std::string text = "ERROR: " + e.display();
            answer_rest(i, text, text);
            current_call_id_.reset();
            co_return core::Err(e);
          }
          default: out.text = "ERROR: " + e.display(); break;
        }
      }
      // Success is read from the text alone, so a tool that returns normally with a text starting
      // with "ERROR: " is shown as failed as well.
      const bool ok = !out.text.starts_with("ERROR: ");
      std::string detail = out.browser_detail ? *out.browser_detail
                           : ok ? std::string(vietnamese() ? "Hoàn tất" : "Done")
                                : session::outcome_text(label, out.text, vietnamese());
      emit(ev::ToolFinished{turn_id(), c.id, ok, display_text(detail)});
      current_call_id_.reset();
      history_.push_back({llm::ChatRole::Tool, std::move(out.text), {}, c.id, std::nullopt});
      // The mark names the message just added, so this must follow the push_back; clearing the
      // offset keeps it from being applied to the next tool's result.
      if (pending_view_offset_) {
        add_page_view_mark(history_.size() - 1, *pending_view_offset_);
        pending_view_offset_.reset();
      }
    }
  }
}

// Runs one model call in a task of its own and passes its pieces to the collector while watching
// for a cancel, a stop or a lost page. What had arrived is still shown when the call fails or is
// abandoned, and usage is settled before the result goes back.
boost::asio::awaitable<AgentResult<LlmAnswer>> AgentSession::call_model(const llm::LlmRequest& request_in,
                                                                       bool /*show_thinking*/) {
  model_call_count_ = model_call_count_ == UINT64_MAX ? UINT64_MAX : model_call_count_ + 1;
  const std::string call_id = turn_id() + "-" + std::to_string(model_call_count_);
  std::optional<core::async::CancellationToken> turn_token;
  {
    std::lock_guard lock(turn_slot_->mu);
    turn_token = turn_slot_->token;
  }
  core::async::CancellationToken turn = turn_token ? *turn_token : cancel_.child();
  core::async::CancellationToken call_token = turn.child();
  llm::LlmRequest request = request_in;
  request.cancel = call_token;
  if (model_call_timeout) request.timeout = model_call_timeout;

  session::StreamCollector collector;
  collector.turn_id = turn_id();
  collector.model_call_id = call_id;
  collector.emit = [this](AgentEventKind e) { emit(std::move(e)); };

  // The channel is unbounded in practice: the provider never waits on the turn.
  auto [tx, rx] = core::async::mpsc::channel<Piece>(std::size_t{1} << 20);
  auto ex = co_await boost::asio::this_coro::executor;
  auto task = core::async::spawn(ex, stream_model_call(client_, request, std::move(tx)));
  auto session_token = cancel_;
  auto page = browser_ ? browser_->page_token() : std::nullopt;
  core::async::CancellationToken never;
  auto& page_token = page ? *page : never;
  auto last_flush = Clock::now();

  std::optional<LlmResult<LlmAnswer>> result;
  std::optional<AgentError> abandoned;
  while (!result && !abandoned) {
    std::optional<Clock::time_point> deadline;
    // The wait has a time limit only while text is pending. It counts from the last flush, so
    // pieces in quick succession go out together, while the first one after a quiet stretch finds
    // the limit already passed.
    if (collector.pending_bytes() > 0) deadline = last_flush + flush_interval;
    auto woke = co_await core::async::wait_any(deadline, session_token, turn, page_token, rx);
    if (!woke) {
      collector.flush();
      last_flush = Clock::now();
      continue;
    }
    if (*woke == 0) abandoned = AgentError::cancelled();
    else if (*woke == 1) abandoned = AgentError::turn_stopped();
    else if (*woke == 2) abandoned = co_await page_lost();
    else {
      // A batch at a time: a provider that sends faster than this reads must not keep the
      // loop here, with nothing shown and the stop unseen, for the whole answer.
      for (std::size_t n = 0; n < kPiecesPerWake; ++n) {
        auto piece = rx.try_recv();
        if (!piece) break;
        if (auto* e = std::get_if<llm::LlmStreamEvent>(&*piece)) {
          collector.on_piece(*e);
        } else {
          result = std::move(std::get<LlmResult<LlmAnswer>>(*piece));
          break;
        }
      }
      if (collector.pending_bytes() >= 2048) {
        collector.flush();
        last_flush = Clock::now();
      }
    }
  }
  if (abandoned) {
    // The token tells the model call to stop, the abort ends the task around it, and the join
    // ensures that no piece is added after the drain below.
    call_token.cancel();
    task.abort();
    (void)co_await task.join();
  }
  for (;;) {  // whatever arrived before the call ended
    auto piece = rx.try_recv();
    if (!piece) break;
    if (auto* e = std::get_if<llm::LlmStreamEvent>(&*piece)) collector.on_piece(*e);
  }

  if (result && *result && (*result)->tool_calls.empty()) {
    // A provider that did not stream (or streamed less) still shows its whole answer.
    std::string proper = (*result)->text;
    if (auto split = session::split_follow_ups(proper)) proper = split->answer;
    const std::size_t shown_chars = core::utf8_char_count(collector.answer_text);
    const std::size_t proper_chars = core::utf8_char_count(proper);
    // With "Hel" streamed and "Hello" as the answer, "lo" is added. If the streamed text is not
    // the start of the answer, nothing is added, since no tail would fit.
    if (shown_chars < proper_chars && proper.starts_with(collector.answer_text))
      collector.add_answer_tail(std::string_view(proper).substr(collector.answer_text.size()));
    else if (collector.answer_text.empty() && !proper.empty())
      collector.add_answer_tail(proper);
  }
  collector.end_reasoning();
  collector.flush();

  // Tokens: what the provider reported, or else an estimate; never both.
  const bool succeeded = result && *result;
  const llm::TokenUsage reported = succeeded ? (*result)->usage : llm::TokenUsage{};
  // Two zeros are taken to mean that the provider reported nothing.
  if (succeeded && (reported.prompt_tokens != 0 || reported.completion_tokens != 0)) {
    tokens_used_ = sat_add(tokens_used_, sat_add(reported.prompt_tokens, reported.completion_tokens));
    emit(ev::Usage{steps_used_, step_limit_, static_cast<double>(tokens_used_), static_cast<double>(token_limit_)});
  } else if ((succeeded && collector.request_sent) || (!succeeded && !abandoned && collector.responded) ||
             (abandoned && collector.request_sent)) {
    // Estimated when the request went out but no counts came back. A call that failed by itself
    // counts only if the provider had begun to respond, so a refused connection costs no tokens.
    add_estimated_usage(request, collector.reasoning_chars, collector.answer_chars);
  }
  if (abandoned) co_return core::Err(std::move(*abandoned));
  if (!*result) co_return core::Err(AgentError::from_llm(std::move(result->error())));
  co_return std::move(**result);
}

}  // namespace brindlecrest::app::agent
