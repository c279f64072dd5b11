// The session's own task: it waits for the user's messages and frames each one as a turn (the
// page re-attached before, the user's browser given back after), and ends the session in its
// final state.

#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "app/agent/session.hpp"
#include "app/agent/stream.hpp"
#include "core/async/runtime.hpp"
#include "core/async/select.hpp"
#include "core/crypto.hpp"

namespace brindlecrest::app::agent {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPageIntro = "\n\nThe browser is showing this page:\n";

// The failures that belong to the page, not to the session: the turn reports them and the
// session stays usable.
bool is_page_failure(const AgentError& e) {
  // A Browser failure counts as the page's here but is absent from stops_turn, so such a turn ends
  // as Failed, while ProfileStopped and PageClosed end it as Stopped.
  return e.kind == AgentError::Kind::ProfileStopped || e.kind == AgentError::Kind::PageClosed ||
         e.kind == AgentError::Kind::Browser;
}

bool stops_turn(const AgentError& e) {
  return e.kind == AgentError::Kind::Cancelled || e.kind == AgentError::Kind::TurnStopped ||
         e.kind == AgentError::Kind::ProfileStopped || e.kind == AgentError::Kind::PageClosed;
}

using Shot = AgentResult<browser::page_snapshot::PageSnapshot>;

// Runs as its own task and hands the result over a channel, so that the waiting side can give up
// early. The shared_ptr taken by value keeps the browser alive for as long as the task does.
boost::asio::awaitable<void> take_snapshot(std::shared_ptr<AgentBrowser> b, core::async::mpsc::Sender<Shot> tx) {
  auto shot = b->snapshot();
  auto r = co_await std::move(shot);
  (void)tx.try_send(std::move(r));
}

}  // namespace

boost::asio::awaitable<void> AgentSession::run() {
  std::optional<AgentError> failure;
  for (;;) {
    std::string message;
    // Queued messages go first, one per round, without a look at the channel. A session cancel
    // during such a turn still ends the loop, because drive_turn then returns Cancelled.
    if (!queued_messages_.empty()) {
      message = std::move(queued_messages_.front());
      queued_messages_.pop_front();
    } else {
      bool got = false;
      while (!got && !failure) {
        auto session_token = cancel_;
        auto woke = co_await core::async::wait_any(std::nullopt, session_token, commands_);
        // The cancel is seen before any command still waiting in the channel.
        if (!woke || *woke == 0 || cancel_.is_cancelled()) {
          failure = AgentError::cancelled();
          break;
        }
        auto item = commands_.try_recv();
        // An empty channel after a wake only means waiting again. Any other receive error closes
        // the session, and failure is set only if the move to Closed is refused.
        if (!item) {
          if (item.error() == core::async::mpsc::TryRecvError::kEmpty) continue;
          if (auto closed = transition(AgentState::Closed); !closed) failure = closed.error();
          break;
        }
        switch (item->kind) {
          case SessionCommand::Kind::UserMessage:
            message = std::move(item->text);
            got = true;
            break;
          case SessionCommand::Kind::SetMode: guard_.mode = item->mode; break;
          default: break;  // no question is open between turns
        }
      }
      if (!got && !failure) co_return;  // closed normally
      if (failure) break;
    }
    auto turn = drive_turn(std::move(message));
    auto ended = co_await std::move(turn);
    // Only errors that break the session arrive here; a turn that merely failed has already been
    // reported by its events and returns Ok.
    if (!ended) {
      failure = std::move(ended.error());
      break;
    }
  }
  // Each break out of the outer loop has set failure, so it holds a value here. A plain cancel
  // ends without an Error event.
  if (failure->kind != AgentError::Kind::Cancelled) emit(ev::Error{failure->display()});
  (void)transition(AgentState::Cancelled);
}

boost::asio::awaitable<AgentResult<void>> AgentSession::observe_first_page() {
  auto b = browser_;
  auto page = b->page_token();
  // Stands in when the browser has no page token, so the wait keeps the same positions: 0 for the
  // session, 1 for the page, 2 for the snapshot.
  core::async::CancellationToken never;
  auto& page_token = page ? *page : never;
  auto [tx, rx] = core::async::mpsc::channel<Shot>(1);
  auto ex = co_await boost::asio::this_coro::executor;
  auto task = core::async::spawn(ex, take_snapshot(b, std::move(tx)));
  auto session_token = cancel_;
  auto woke = co_await core::async::wait_any(std::nullopt, session_token, page_token, rx);
  std::optional<Shot> shot;
  if (woke && *woke == 2) {
    if (auto r = rx.try_recv()) shot = std::move(*r);
  }
  // The abandoned snapshot task is aborted and joined before any return below, so it does not
  // outlive this call.
  if (!shot) {
    task.abort();
    (void)co_await task.join();
  }
  if (!woke || *woke == 0) co_return core::Err(AgentError::cancelled());
  // With cancel ruled out, the page went away or the task ended without a result. Either way the
  // loss is treated as a failed snapshot and sorted by the branches below.
  if (!shot) {
    AgentError lost = co_await page_lost();
    shot = Shot(core::Err(std::move(lost)));
  }
  if (*shot) {
    session::page_host(guard_.known_hosts, (*shot)->url);
    pending_page_view_ = page_view_text(std::move(**shot));
  } else if (is_page_failure(shot->error())) {
    page_error_ = std::move(shot->error());
  }
  // Any other failure: the turn goes on without a view of the page.
  co_return core::Ok;
}

boost::asio::awaitable<AgentResult<void>> AgentSession::drive_turn(std::string text) {
  // Prepare: the page first, so that a browser that went away becomes this turn's error.
  page_error_.reset();
  if (browser_) {
    auto b = browser_;
    auto attach = b->reattach();
    auto attached = co_await std::move(attach);
    // A page failure is kept rather than returned, so the message still enters the history and the
    // turn still gets its started, failed and ended events. Other failures go to run() and end the
    // session.
    if (!attached) {
      if (!is_page_failure(attached.error())) co_return core::Err(std::move(attached.error()));
      page_error_ = std::move(attached.error());
    }
  }
  emit(ev::UserMessage{text});
  add_hosts(guard::hosts_in_text(text));
  // The first view is tied to request_text_ being unset. A failed re-attach leaves it unset, so
  // the next message tries again.
  if (!request_text_ && !page_error_) {
    if (browser_) {
      auto observe = observe_first_page();
      CO_RETURN_IF_ERROR(co_await std::move(observe));
    }
    request_text_ = text;
  }
  if (auto view = std::exchange(pending_page_view_, std::nullopt)) {
    std::string prefix = text + std::string(kPageIntro);
    // Older views are shortened before the new one is marked, so the new one stays whole. The
    // offset is the byte where the view begins: for the text "Hi" it is 2 plus the 36 bytes of the
    // intro, 38. It must be read before prefix is moved.
    elide_old_page_views();
    const std::size_t offset = prefix.size();
    history_.push_back(llm::ChatMessage::user(std::move(prefix) + *view));
    add_page_view_mark(history_.size() - 1, offset);
  } else {
    history_.push_back(llm::ChatMessage::user(std::move(text)));
  }

  // Run.
  const std::string id = core::random_uuid_v4();
  const auto started = Clock::now();
  const bool thinking = show_thinking_->load();
  {
    std::lock_guard lock(turn_slot_->mu);
    // Each turn has its own token, so a stop meant for one turn does not carry over to the next.
    turn_slot_->token = cancel_.child();
  }
  current_turn_id_ = id;
  model_call_count_ = 0;
  emit(ev::TurnStarted{id});
  AgentResult<void> result = core::Ok;
  if (auto early = std::exchange(page_error_, std::nullopt)) {
    result = core::Err(std::move(*early));
  } else {
    auto body = run_turn(thinking);
    result = co_await std::move(body);
  }

  // End.
  const bool cancelled = cancel_.is_cancelled();
  TurnOutcome outcome = TurnOutcome::Completed;
  if (!result) {
    const AgentError& e = result.error();
    // What was seen of a page that is gone no longer describes anything, so the old views, the
    // snapshot and the pending view are dropped together.
    if (e.page_gone()) {
      elide_old_page_views();
      latest_snapshot_.reset();
      pending_page_view_.reset();
      pending_view_offset_.reset();
    }
    emit(ev::TurnFailed{id, failure_from(e)});
    outcome = stops_turn(e) ? TurnOutcome::Stopped : TurnOutcome::Failed;
  }
  // Sent after TurnFailed as well, so each TurnStarted is matched by one TurnEnded.
  emit(ev::TurnEnded{id, outcome, session::elapsed_ms(Clock::now() - started)});
  {
    std::lock_guard lock(turn_slot_->mu);
    turn_slot_->token.reset();
  }
  current_turn_id_.reset();
  if (browser_) browser_->detach();
  // The session's cancel outranks the turn's own result and skips the return to Idle, since run()
  // moves the state to Cancelled.
  if (cancelled) co_return core::Err(AgentError::cancelled());
  co_return settle_to_idle();
}

}  // namespace brindlecrest::app::agent
