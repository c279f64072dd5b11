#include "app/agent/page_watch.hpp"

#include "core/async/runtime.hpp"
#include "core/async/select.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::agent {

namespace {

using browser::BrowserError;
using core::json::Value;
constexpr std::string_view kPageWatchLog = "brindlecrest_app::agent::page_watch";

std::string clip(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (n++ == kMaxDialogText) return core::utf8_lossy(text.substr(0, i)) + "…";
  }
  return core::utf8_lossy(text);
}

// The browser's refusal of an answer to a dialog of a document that is no longer the page's.
bool left_document(const BrowserError& e) {
  return e.kind() == BrowserError::Kind::Cdp && e.text().find("Not attached to an active page") != std::string::npos;
}

std::string frame_of(const Value& params) {
  if (auto id = params.get_string("frameId")) return std::string(*id);
  if (const Value* frame = params.find("frame")) {
    if (frame->find("parentId")) return {};
    if (auto id = frame->get_string("id")) return std::string(*id);
  }
  return {};
}

// Two turns of the page's task queue, in a world of its own so the page's scripts see nothing.
constexpr std::string_view kPageTurns = R"(new Promise((done) => {
  const c = new MessageChannel();
  let turns = 0;
  c.port1.onmessage = () => { turns += 1; if (turns >= 2) { c.port1.close(); done(true); } else c.port2.postMessage(0); };
  c.port2.postMessage(0);
}))";

}  // namespace

std::string describe(const ClosedDialog& d) {
  const std::string on = d.url.empty() ? std::string() : " on " + d.url;
  if (d.type == "unknown") return "a dialog that was open" + on + " before the page was watched (dismissed)";
  std::string out = d.type + " \"" + d.message + "\"" + on;
  out += d.accepted ? " (accepted)" : " (dismissed)";
  return out;
}

PageWatch::Busy::~Busy() {
  if (watch_) watch_->release();
}

boost::asio::awaitable<std::shared_ptr<PageWatch>> PageWatch::start(std::shared_ptr<browser::cdp::CdpClient> client,
                                                                    std::chrono::milliseconds answer_limit,
                                                                    bool always) {
  // Subscribed before the events are switched on, so that none is missed.
  auto events = client->subscribe();
  std::shared_ptr<PageWatch> watch(new PageWatch(client, std::move(events), answer_limit, always));
  // The page target's id is its main frame's; the browser answers it also while a dialog holds
  // the page.
  auto info = co_await client->send_with_timeout("Target.getTargetInfo", Value::empty_object(), answer_limit);
  if (info) {
    if (const Value* target = info->find("targetInfo"))
      if (auto id = target->get_string("targetId")) watch->main_frame_ = std::string(*id);
  }
  std::string page_url;
  if (info)
    if (const Value* target = info->find("targetInfo")) page_url = std::string(target->get_string("url").value_or(""));
  // The browser turns the page events on as it receives the command; the page confirms it.
  auto enabled = co_await client->send_with_timeout("Page.enable", Value::empty_object(), answer_limit);
  if (!enabled && enabled.error().kind() == BrowserError::Kind::Timeout) {
    // Held: a dialog opened before anything on this connection watched, whose text is lost. It
    // can be closed here only when this connection saw it open before.
    Value dismiss = Value::object({{"accept", Value(false)}});
    auto closed = co_await client->send_with_timeout("Page.handleJavaScriptDialog", std::move(dismiss), answer_limit);
    if (closed) {
      {
        std::lock_guard lock(watch->mu_);
        watch->closed_.push_back(ClosedDialog{"unknown", {}, false, page_url});
      }
      enabled = co_await client->send_with_timeout("Page.enable", Value::empty_object(), answer_limit);
    }
    if (!enabled && enabled.error().kind() == BrowserError::Kind::Timeout) {
      core::log::info(kPageWatchLog, "The page does not answer; a dialog may hold it");
      std::lock_guard lock(watch->mu_);
      watch->unanswered_ = true;
      watch->unanswered_at_ = core::async::Clock::now();
      watch->unanswered_url_ = page_url;
    }
  }
  if (always) {
    const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
    core::async::spawn(ex, watch->follow(watch->always_stop_)).detach();
  }
  co_return watch;
}

void PageWatch::pump() {
  for (;;) {
    auto e = events_.try_recv();
    if (!e) {
      if (e.error().lagged()) {
        // Events were lost: what was under way is unknown, and nothing waits on a guess.
        std::lock_guard lock(mu_);
        loading_ = false;
        load_started_ = false;
        requested_ahead_ = false;
        asked_ = false;
        continue;
      }
      return;
    }
    if (!e->method.starts_with("Page.")) continue;
    // Only this page's own session: a shared connection carries other targets' events too.
    if (e->session_id != client_->session_id().value_or("")) continue;
    note(*e);
  }
}

void PageWatch::note(const browser::cdp::CdpEvent& e) {
  const std::string_view m = e.method;
  const bool dialog = m == "Page.javascriptDialogOpening" || m == "Page.javascriptDialogClosed";
  const bool navigation = m == "Page.frameRequestedNavigation" || m == "Page.frameScheduledNavigation" ||
                          m == "Page.frameStartedNavigating" || m == "Page.frameStartedLoading" ||
                          m == "Page.frameStoppedLoading" || m == "Page.frameClearedScheduledNavigation" ||
                          m == "Page.navigatedWithinDocument" || m == "Page.frameNavigated";
  const bool opened = m == "Page.windowOpen";
  if (!dialog && !navigation && !opened) return;
  auto params = core::json::parse(e.params.empty() ? std::string_view("{}") : std::string_view(e.params));
  if (!params || !params->is_object()) return;
  std::lock_guard lock(mu_);
  // Whoever waits on the page's state looks again, also when another reader took the event.
  struct Changed {
    PageWatch& w;
    ~Changed() {
      ++w.version_;
      w.waiters_.wake_all();
    }
  } changed{*this};
  if (m == "Page.javascriptDialogOpening") {
    open_ = OpenDialog{std::string(params->get_string("type").value_or("alert")),
                       clip(params->get_string("message").value_or("")), ++dialogs_seen_,
                       std::string(params->get_string("url").value_or(""))};
    return;
  }
  if (m == "Page.javascriptDialogClosed") {
    // Closed by someone else (a person, another client, a navigation), or the echo of our own
    // answer. One closed elsewhere is told too: the page did open it.
    const bool result = params->get_bool("result").value_or(false);
    if (answering_) {
      if (open_) open_->closed_as = result;
    } else if (open_) {
      if (closed_.size() < kMaxClosedDialogs)
        closed_.push_back(ClosedDialog{open_->type, open_->message, result, open_->url});
      open_.reset();
    } else if (unanswered_) {
      // The one that held the page before it was watched (a navigation closes an alert).
      unanswered_ = false;
      if (closed_.size() < kMaxClosedDialogs) closed_.push_back(ClosedDialog{"unknown", {}, result, unanswered_url_});
    }
    return;
  }
  // Of any frame, and the windows the page opens: each document they ask for is one more.
  if (opened || m == "Page.frameRequestedNavigation" || m == "Page.frameScheduledNavigation" ||
      m == "Page.frameStartedNavigating")
    ++requested_;
  if (opened) return;
  const std::string frame = frame_of(*params);
  if (frame.empty() || (!main_frame_.empty() && frame != main_frame_)) return;
  if (m == "Page.frameNavigated") {
    ++documents_;
    requested_ahead_ = false;
    // A new document: whatever held the old one (an unseen dialog) went with it.
    unanswered_ = false;
    return;
  }
  if (m == "Page.frameRequestedNavigation") {
    // A new tab or window leaves this page where it is.
    if (params->get_string("disposition").value_or("currentTab") != "currentTab") return;
  }
  const bool starts = m == "Page.frameStartedNavigating" || m == "Page.frameStartedLoading";
  if (starts || m == "Page.frameRequestedNavigation" || m == "Page.frameScheduledNavigation") {
    if (auto to = params->get_string("url"); to && !to->empty()) navigating_to_ = std::string(*to);
    if (!loading_) ++begun_;
    loading_ = true;
    load_started_ = load_started_ || starts;
    asked_ = asked_ || !starts;
    // Asked of the browser by the page (a form, a link), which begins it in its own time: the
    // page's word that it no longer schedules it may come first.
    if (m == "Page.frameRequestedNavigation") requested_ahead_ = true;
    if (starts) requested_ahead_ = false;
    return;
  }
  // A scheduled navigation that never started (a javascript: link), a same-document one, or the
  // end of the load.
  if (m == "Page.frameStoppedLoading" || (!load_started_ && !requested_ahead_)) {
    loading_ = false;
    load_started_ = false;
    requested_ahead_ = false;
    asked_ = false;
  }
}

boost::asio::awaitable<void> PageWatch::answer_open(std::optional<std::chrono::milliseconds> limit) {
  std::optional<OpenDialog> dialog;
  {
    std::lock_guard lock(mu_);
    if ((busy_ == 0 && !always_) || answering_ || !open_) co_return;
    answering_ = true;
    dialog = open_;
  }
  const bool accept = dialog->type == "beforeunload";
  Value params = Value::object({{"accept", Value(accept)}});
  auto command = [&](std::string method, Value p) {
    return limit ? client_->send_with_timeout(std::move(method), std::move(p), *limit)
                 : client_->send(std::move(method), std::move(p));
  };
  auto answered = co_await command("Page.handleJavaScriptDialog", params);
  if (!answered && left_document(answered.error())) {
    // The dialog belongs to the document a navigation is leaving: the browser takes no answer for
    // it, and the new document cannot commit while it is open (the page would stay held, and a
    // connection that went away now would leave the dialog to a browser that aborts on it). A
    // navigation begun anew closes it; the held one, already committing, still commits.
    std::string to;
    std::shared_ptr<browser::cdp::DocumentFence> fence;
    {
      std::lock_guard lock(mu_);
      to = navigating_to_;
      fence = fence_.lock();
    }
    if (!to.empty()) {
      std::string url = to;
      const std::string_view bare = std::string_view(to).substr(0, to.find('#'));
      // Marked, it is stopped before it asks the site for the page again; a mark on the address
      // of the document being left would only move within it.
      if (fence && fence->holds_documents() && bare != std::string_view(dialog->url).substr(0, dialog->url.find('#')))
        url = std::string(bare) + std::string(browser::cdp::kDialogCloseFragment);
      core::log::info(kPageWatchLog, "A dialog of the document being left holds the navigation; it is begun anew",
                      {{"url", to}, {"marked", std::string(url != to ? "yes" : "no")}});
      Value again = Value::object({{"url", Value(url)}});
      auto renavigated = co_await command("Page.navigate", std::move(again));
      if (renavigated) answered = Value::empty_object();
    }
  }
  // A close by someone else arrived before the refusal of this answer: read it first.
  pump();
  std::lock_guard lock(mu_);
  answering_ = false;
  // Answered, or "No dialog is showing": someone else closed it meanwhile. A dialog that opened
  // after it stays.
  std::optional<bool> closed_as = answered ? std::optional<bool>(accept) : std::nullopt;
  if (open_ && open_->seq == dialog->seq) {
    if (!closed_as) closed_as = open_->closed_as;
    open_.reset();
  }
  if (!closed_as) co_return;
  if (closed_.size() < kMaxClosedDialogs)
    closed_.push_back(ClosedDialog{dialog->type, dialog->message, *closed_as, dialog->url});
}

void PageWatch::follow_fence(std::weak_ptr<browser::cdp::DocumentFence> fence) {
  std::lock_guard lock(mu_);
  fence_ = std::move(fence);
}

bool PageWatch::Change::subscribe(const std::shared_ptr<core::async::detail::Waiter>& w) {
  std::lock_guard lock(watch.mu_);
  if (watch.version_ != seen) return true;
  watch.waiters_.add(w);
  return false;
}

void PageWatch::Change::unsubscribe(const core::async::detail::Waiter* w) {
  std::lock_guard lock(watch.mu_);
  watch.waiters_.remove(w);
}

PageWatch::Change PageWatch::change() {
  std::lock_guard lock(mu_);
  return Change{*this, version_};
}

boost::asio::awaitable<void> PageWatch::follow(core::async::CancellationToken stop) {
  auto self = shared_from_this();
  auto closed = client_->cancel_token();
  for (;;) {
    auto changed = change();
    pump();
    co_await answer_open();
    auto woke = co_await core::async::wait_any(std::nullopt, events_, changed, stop, closed);
    if (!woke || *woke > 1) co_return;
  }
}

boost::asio::awaitable<PageWatch::Busy> PageWatch::busy() {
  bool first = false;
  core::async::CancellationToken stop;
  {
    std::lock_guard lock(mu_);
    first = busy_++ == 0;
    if (first) follow_stop_ = stop;
  }
  Busy held(shared_from_this());
  if (first) {
    const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
    core::async::spawn(ex, follow(std::move(stop))).detach();
  }
  pump();
  co_await answer_open();
  co_return held;
}

void PageWatch::release() {
  std::lock_guard lock(mu_);
  if (--busy_ == 0) follow_stop_.cancel();
}

std::uint64_t PageWatch::navigations_begun() {
  pump();
  std::lock_guard lock(mu_);
  return begun_;
}

std::uint64_t PageWatch::navigations_requested() {
  pump();
  std::lock_guard lock(mu_);
  return requested_;
}

std::uint64_t PageWatch::documents() {
  pump();
  std::lock_guard lock(mu_);
  return documents_;
}

boost::asio::awaitable<void> PageWatch::until_loaded(core::async::Clock::time_point deadline) {
  co_await until_settled(deadline, false);
}

boost::asio::awaitable<void> PageWatch::until_asked_loaded(core::async::Clock::time_point deadline) {
  co_await until_settled(deadline, true);
}

boost::asio::awaitable<void> PageWatch::until_settled(core::async::Clock::time_point deadline, bool asked_only) {
  auto closed = client_->cancel_token();
  for (;;) {
    auto changed = change();
    pump();
    co_await answer_open();
    {
      std::lock_guard lock(mu_);
      if (!loading_ || (asked_only && !asked_)) co_return;
    }
    auto woke = co_await core::async::wait_any(deadline, events_, changed, closed);
    if (!woke || *woke > 1) co_return;
  }
}

std::vector<ClosedDialog> PageWatch::take_closed() {
  std::lock_guard lock(mu_);
  return std::exchange(closed_, {});
}

boost::asio::awaitable<std::optional<std::string>> PageWatch::blocked() {
  const std::string why = std::string(kHeldText);
  pump();
  {
    std::lock_guard lock(mu_);
    if (!unanswered_) co_return std::nullopt;
    // Just found so: asking again would only wait as long once more.
    if (core::async::Clock::now() - unanswered_at_ < answer_limit_) co_return why;
  }
  Value probe = Value::object({{"expression", Value(std::string("1"))}});
  auto asked = co_await client_->send_with_timeout("Runtime.evaluate", std::move(probe), answer_limit_);
  std::lock_guard lock(mu_);
  if (asked || asked.error().kind() != BrowserError::Kind::Timeout) {
    unanswered_ = false;
    co_return std::nullopt;
  }
  unanswered_at_ = core::async::Clock::now();
  co_return why;
}

boost::asio::awaitable<void> PageWatch::stop() {
  stop_following();
  bool open = false;
  {
    std::lock_guard lock(mu_);
    open = open_.has_value() && !answering_;
    if (open) ++busy_;
  }
  if (!open) co_return;
  co_await answer_open(answer_limit_);
  std::lock_guard lock(mu_);
  --busy_;
}

boost::asio::awaitable<void> PageWatch::page_turns() {
  auto self = shared_from_this();
  if (main_frame_.empty()) co_return;
  Value world = Value::object({{"frameId", Value(main_frame_)}, {"worldName", Value("PageSettle")}});
  auto made = co_await client_->send_with_timeout("Page.createIsolatedWorld", std::move(world), answer_limit_);
  if (!made) co_return;
  const auto context = made->get_i64("executionContextId");
  if (!context) co_return;
  Value params = Value::object({{"expression", Value(std::string(kPageTurns))},
                                {"contextId", Value(*context)},
                                {"awaitPromise", Value(true)},
                                {"returnByValue", Value(true)}});
  (void)co_await client_->send_with_timeout("Runtime.evaluate", std::move(params), answer_limit_);
}

bool PageWatch::held() {
  pump();
  std::lock_guard lock(mu_);
  return unanswered_;
}

boost::asio::awaitable<bool> PageWatch::until_released(core::async::Clock::time_point deadline) {
  auto closed = client_->cancel_token();
  for (;;) {
    auto changed = change();
    pump();
    {
      std::lock_guard lock(mu_);
      if (!unanswered_) co_return true;
    }
    auto woke = co_await core::async::wait_any(deadline, events_, changed, closed);
    if (!woke || *woke > 1) co_return false;
  }
}

void PageWatch::navigation_sent() {
  std::lock_guard lock(mu_);
  if (unanswered_) unanswered_at_ = core::async::Clock::time_point{};
}

}  // namespace brindlecrest::app::agent
