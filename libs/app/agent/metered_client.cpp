/*
 * Wraps another client so that each call is first admitted by the usage tracker, then forwarded,
 * then recorded. Tracker work runs on the blocking pool, away from the coroutine. For streamed
 * calls a wrapping sink counts characters into cells shared with a guard object, which posts an
 * estimate if the call ends without its normal record. Either the guard or the final record
 * accounts for a streamed call, so the guard has to be disarmed before the record starts.
 */
#include "app/agent/metered_client.hpp"

#include <atomic>
#include <optional>
#include <string>

#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::agent {

namespace {

using llm::LlmAnswer;
using llm::LlmError;
using llm::LlmResult;
using llm::LlmStreamEvent;

std::string accounting_failed(const std::string& cause) { return "AI usage accounting failed: " + cause; }

// Shared between the sink the provider calls (any thread) and the guard.
struct StreamCells {
  std::atomic<std::uint64_t> streamed_chars{0};
  std::atomic<bool> sent{false};
  std::atomic<bool> started{false};
};

// From the admission of a streamed call until it ends or is dropped: a call that went out and
// then broke off (or was abandoned) still leaves its estimate in the counters.
class UsageStreamGuard {
 public:
  UsageStreamGuard(std::shared_ptr<const AiUsageTracker> tracker, std::uint64_t request_chars,
                   std::shared_ptr<StreamCells> cells)
      : tracker_(std::move(tracker)), request_chars_(request_chars), cells_(std::move(cells)) {}
  // A copy would carry its own armed flag and could post the same estimate a second time.
  UsageStreamGuard(const UsageStreamGuard&) = delete;
  UsageStreamGuard& operator=(const UsageStreamGuard&) = delete;
  ~UsageStreamGuard() { release(); }

  void disarm() { armed_ = false; }

  void release() {
    // Does nothing for a call that was never sent. Clearing the flag before posting makes a second
    // release harmless, including the one from the destructor.
    if (!armed_ || !cells_->sent.load()) return;
    armed_ = false;
    // A request of 10 characters with 5 streamed back is estimated at 3 prompt and 2 completion
    // tokens.
    llm::TokenUsage estimate{estimated_tokens(request_chars_), estimated_tokens(cells_->streamed_chars.load()), 0};
    auto* runtime = core::async::Runtime::current();
    if (!runtime) return;
    // The job holds its own reference to the tracker, because the guard may be gone by the time it
    // runs.
    runtime->post_blocking([tracker = tracker_, estimate] {
      if (auto r = tracker->record(estimate); !r)
        core::log::warn(kUsageLogTarget, "Estimated AI usage of an interrupted request could not be recorded",
                        {{"error", r.error().display()}});
    });
  }

 private:
  std::shared_ptr<const AiUsageTracker> tracker_;
  std::uint64_t request_chars_;
  std::shared_ptr<StreamCells> cells_;
  bool armed_ = true;
};

// Admission on the blocking pool: empty when admitted, else the error the call fails with.
boost::asio::awaitable<std::optional<LlmError>> admit(std::shared_ptr<const AiUsageTracker> tracker) {
  auto job = [tracker] { return tracker->admit(); };
  auto aw = core::async::run_blocking(std::move(job));
  // Two results are nested here: the outer one tells whether the job ran, the inner one whether
  // the tracker could answer. A failure of either refuses the call, so no request goes out without
  // a completed admission check.
  auto joined = co_await std::move(aw);
  if (!joined) co_return LlmError::not_ready(accounting_failed(joined.error().display()));
  if (!*joined) co_return LlmError::not_ready(accounting_failed(joined->error().display()));
  if (const auto* hit = std::get_if<UsageLimitHit>(&**joined)) co_return hit->to_llm_error();
  co_return std::nullopt;
}

boost::asio::awaitable<void> record(std::shared_ptr<const AiUsageTracker> tracker, llm::TokenUsage usage,
                                    std::string_view warning) {
  auto job = [tracker, usage] { return tracker->record(usage); };
  auto aw = core::async::run_blocking(std::move(job));
  auto joined = co_await std::move(aw);
  // Unlike admission, a failure here is only logged: the answer already exists and still reaches
  // the caller.
  std::string cause;
  if (!joined) cause = joined.error().display();
  else if (!*joined) cause = joined->error().display();
  else co_return;
  core::log::warn(kUsageLogTarget, warning, {{"error", accounting_failed(cause)}});
}

}  // namespace

boost::asio::awaitable<LlmResult<LlmAnswer>> MeteredLlmClient::complete(const llm::LlmRequest& request) const {
  // Local copies keep the client and the tracker alive across the suspensions below, even if this
  // object is destroyed meanwhile.
  auto inner = inner_;
  auto tracker = tracker_;
  auto admission = admit(tracker);
  if (auto refused = co_await std::move(admission)) co_return core::Err(std::move(*refused));
  auto answer = co_await inner->complete(request);
  if (!answer) co_return answer;
  auto recorded = record(tracker, answer->usage, "AI usage of a finished request could not be recorded");
  co_await std::move(recorded);
  co_return answer;
}

boost::asio::awaitable<LlmResult<LlmAnswer>> MeteredLlmClient::complete_streaming(const llm::LlmRequest& request,
                                                                                 llm::StreamSink& sink) const {
  auto inner = inner_;
  auto tracker = tracker_;
  auto admission = admit(tracker);
  if (auto refused = co_await std::move(admission)) co_return core::Err(std::move(*refused));
  const std::uint64_t request_chars = request.estimated_chars();
  auto cells = std::make_shared<StreamCells>();
  UsageStreamGuard guard(tracker, request_chars, cells);
  // The cells are shared by value, but the caller's sink is held by reference and must outlive the
  // call.
  llm::StreamSink metered = [cells, &sink](LlmStreamEvent e) {
    switch (e.kind) {
      case LlmStreamEvent::Kind::RequestStarted: cells->sent.store(true); break;
      case LlmStreamEvent::Kind::ResponseStarted: cells->started.store(true); break;
      case LlmStreamEvent::Kind::ReasoningDelta:
      case LlmStreamEvent::Kind::AnswerDelta:
        cells->streamed_chars.fetch_add(core::utf8_char_count(e.text), std::memory_order_relaxed);
        break;
    }
    if (sink) sink(std::move(e));
  };
  auto answer = co_await inner->complete_streaming(request, metered);
  if (!answer) {
    // A call that fails before any response began leaves no estimate. One that fails later does,
    // through the release below. If the coroutine is dropped instead, the guard's destructor posts
    // the estimate as soon as the request was sent.
    if (!cells->started.load()) guard.disarm();
    guard.release();
    co_return answer;
  }
  // Done before the record is awaited, so that being dropped during that wait does not add an
  // estimate on top of the real usage.
  guard.disarm();
  llm::TokenUsage usage = answer->usage;
  // Only when both counts are zero is the usage treated as unreported; a single non-zero count
  // keeps the provider's numbers.
  if (usage.prompt_tokens == 0 && usage.completion_tokens == 0)
    usage = {estimated_tokens(request_chars), estimated_tokens(cells->streamed_chars.load()), 0};
  auto recorded = record(tracker, usage, "AI usage of a finished streamed request could not be recorded");
  co_await std::move(recorded);
  co_return answer;
}

}  // namespace brindlecrest::app::agent
