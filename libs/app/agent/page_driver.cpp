/*
 * Drives one browser page over its DevTools connection on behalf of an agent. An action first
 * passes through ensure_page, which attaches on first use, starts a PageWatch for dialogs and
 * navigations, and later returns the same pair. Failures go through action_error, which separates
 * a lost page from a failed step; a final loss is kept in failure_ and answers later calls until
 * detach clears it. Document requests are controlled in two ways: a Hold pauses and judges them
 * during a single navigate or click, while a document fence does so between hold_documents and
 * release_documents. The mutex mu_ guards the shared page state and is let go before a coroutine
 * suspends.
 */
#include "app/agent/page_driver.hpp"

#include <boost/asio/this_coro.hpp>

#include "app/assistant_fence.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/json_support.hpp"
#include "browser/cdp/page.hpp"
#include "browser/targeting/field_typing.hpp"
#include "browser/targeting/wait_engine.hpp"
#include "browser/workflow/nodes.hpp"
#include "core/async/runtime.hpp"
#include "core/async/select.hpp"
#include "core/async/waiter.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "proto/variable_scopes.hpp"

namespace brindlecrest::app::agent {

namespace {

using browser::BrowserError;
using browser::page_snapshot::PageSnapshot;
using core::json::Value;
constexpr std::string_view kPageDriverLog = "brindlecrest_app::agent::page_driver";

// The search is case-sensitive, so callers lower the text first and pass their words in lower
// case.
bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

// Decides which losses are remembered in failure_; the others are reported once and classified
// afresh on the next call.
bool is_final_loss(const AgentError& e) { return e.page_gone(); }

// Pauses document requests alone, before they are sent, so scripts, images and other resources
// load untouched. Frames load documents too, so the pattern also catches theirs. Once this is
// enabled, each paused request waits until it is continued or fulfilled, so somebody has to be
// draining the events.
Value fetch_enable_params() {
  Value pattern = Value::empty_object();
  pattern.set("urlPattern", Value("*"));
  pattern.set("resourceType", Value("Document"));
  pattern.set("requestStage", Value("Request"));
  Value patterns = Value::empty_array();
  patterns.push_back(std::move(pattern));
  Value params = Value::empty_object();
  params.set("patterns", std::move(patterns));
  return params;
}

// The document requests an action holds, and what became of them.
struct Hold {
  // Members are initialised in the order they are declared, so `events` subscribes through `c`
  // before `client` takes it over. Moving `client` above `events` would call subscribe() on an
  // emptied pointer. The subscription also starts before Fetch.enable is sent, so the first paused
  // request is already queued for judging.
  Hold(std::shared_ptr<browser::cdp::CdpClient> c, NavigationPolicy p)
      : events(c->subscribe()), client(std::move(c)), policy(std::move(p)) {}
  browser::cdp::EventReceiver events;
  std::shared_ptr<browser::cdp::CdpClient> client;
  NavigationPolicy policy;
  // When set, only this frame's documents are judged (a page's own frames load as it pleases).
  std::optional<std::string> frame;
  // The address the action itself opens goes through once: it was judged before the action.
  bool pass_first = false;
  // In the order they were answered; handed to the caller as the result of the action.
  std::vector<HeldNavigation> refused;
};

// Answers every document request held so far: let through when the policy allows it, else refused.
boost::asio::awaitable<void> judge_held(Hold& hold) {
  // Takes only what is queued and returns once the queue is empty; waiting for more is left to the
  // caller. Sending an answer suspends, so a request that pauses meanwhile is picked up by the
  // same loop.
  for (;;) {
    auto e = hold.events.try_recv();
    if (!e) break;
    // The receiver carries the client's other events as well; here they are simply dropped.
    if (e->method != "Fetch.requestPaused") continue;
    auto params = core::json::parse(e->params);
    if (!params) continue;
    const std::string request_id(params->get_string("requestId").value_or(""));
    const Value* request = params->find("request");
    const std::string url(request ? request->get_string("url").value_or("") : "");
    // Without a frame set, every document counts as ours. With one set, a request from another
    // frame, or one that names no frame, skips the policy and is let through, but it still has to
    // be answered.
    const bool ours = !hold.frame || params->get_string("frameId") == std::optional<std::string_view>(*hold.frame);
    const bool redirect = params->find("redirectedRequestId") != nullptr;
    GuardDecision d = GuardDecision::allow();
    // The free pass goes to the first request of ours that is not a redirect. Opening A, which
    // redirects to B: A carries no redirectedRequestId, so it passes and clears pass_first; B
    // carries one and goes to the policy. Testing for the redirect keeps a redirected request from
    // using up the pass.
    if (ours && hold.pass_first && !redirect) {
      hold.pass_first = false;
    } else if (ours && hold.policy) {
      d = hold.policy(url);
    }
    // Every paused request gets an answer, also those that were not judged, since an unanswered
    // one would keep its frame waiting. The outcome of the send is ignored: the request may have
    // gone away in the meantime.
    Value answer = Value::empty_object();
    answer.set("requestId", Value(request_id));
    if (d.kind == GuardDecision::Kind::Allow) {
      (void)co_await hold.client->send("Fetch.continueRequest", std::move(answer));
    } else {
      // An empty 204 answer ends the navigation and leaves the page as it was (a failed request
      // would show the browser's error page instead).
      answer.set("responseCode", Value(204));
      (void)co_await hold.client->send("Fetch.fulfillRequest", std::move(answer));
      // Recorded whether or not the browser accepted the answer, so the caller learns of each
      // address the policy turned down.
      hold.refused.push_back(HeldNavigation{url, std::move(d)});
    }
  }
}

// Judges the held requests as they come until `stop` is cancelled or the connection closes.
boost::asio::awaitable<void> judge_until(std::shared_ptr<Hold> hold, core::async::CancellationToken stop) {
  auto closed = hold->client->cancel_token();
  for (;;) {
    // Drains before waiting, so requests that paused before this task first ran are not left
    // behind.
    co_await judge_held(*hold);
    // There is no deadline here. Index 0 means an event arrived; 1 is `stop` and 2 the closed
    // connection, and both end the loop. Stopping by token rather than by abort lets an answer
    // already being sent finish.
    auto woke = co_await core::async::wait_any(std::nullopt, hold->events, stop, closed);
    if (!woke || *woke != 0) break;
  }
}

// The normal end of a hold: what is paused is judged, the domain goes off, and what paused just
// before it went off is judged too.
boost::asio::awaitable<void> end_hold(std::shared_ptr<Hold> hold) {
  // The hold is a shared pointer taken by value, so it outlives the action when this runs detached
  // from HoldRelease.
  co_await judge_held(*hold);
  (void)co_await hold->client->send("Fetch.disable", Value::empty_object());
  co_await judge_held(*hold);
}

// Ends the hold on an action that was abandoned midway (its turn stopped): without it the page
// would stay held, its navigations paused with nobody to answer them.
struct HoldRelease {
  HoldRelease(std::shared_ptr<Hold> h, boost::asio::any_io_executor ex) : hold(std::move(h)), executor(std::move(ex)) {}
  // A copy would end the same hold a second time from its own destructor.
  HoldRelease(const HoldRelease&) = delete;
  HoldRelease& operator=(const HoldRelease&) = delete;
  std::shared_ptr<Hold> hold;
  // Kept from construction, because the destructor is no coroutine and cannot ask for the current
  // executor.
  boost::asio::any_io_executor executor;
  core::async::CancellationToken stop;
  // Set by the action just before it awaits end_hold itself, so the destructor does not start
  // another one.
  bool ended = false;
  // Cancelling `stop` first lets a running judge_until leave its loop. A destructor cannot await,
  // so the ending is spawned as a detached task that owns the hold.
  ~HoldRelease() {
    stop.cancel();
    if (ended) return;
    auto ending = end_hold(std::move(hold));
    core::async::spawn(executor, std::move(ending)).detach();
  }
};

// None has two meanings. If the command failed, `failure` is set and the caller gives up; if the
// reply merely lacks an id, `failure` stays empty. navigate_page then holds without a frame, which
// is the stricter case: documents of all frames are judged.
boost::asio::awaitable<std::optional<std::string>> main_frame_id(const std::shared_ptr<browser::cdp::CdpClient>& client,
                                                                 std::optional<BrowserError>& failure) {
  auto tree = co_await client->send("Page.getFrameTree", Value::empty_object());
  if (!tree) {
    failure = std::move(tree.error());
    co_return std::nullopt;
  }
  const Value* frame_tree = tree->find("frameTree");
  const Value* frame = frame_tree ? frame_tree->find("frame") : nullptr;
  auto id = frame ? frame->get_string("id") : std::nullopt;
  if (!id) co_return std::nullopt;
  co_return std::string(*id);
}

// Until a scroll has come to rest: no scroll event anywhere in the page for three frames after
// at least two (a smooth scroll runs over several). Run in a world of its own, so the page's
// scripts see nothing; bounded for a hidden page, whose frames do not come.
constexpr std::string_view kScrollRest = R"(new Promise((done) => {
  let frames = 0, quiet = 0;
  const on = () => { quiet = 0; };
  const end = () => { removeEventListener('scroll', on, true); clearTimeout(guard); done(true); };
  addEventListener('scroll', on, { capture: true, passive: true });
  const guard = setTimeout(end, 1000);
  const tick = () => { frames += 1; quiet += 1; if (frames >= 2 && quiet >= 3) end(); else requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
}))";

// Best effort: a page that cannot run it is read as it is.
boost::asio::awaitable<void> scroll_rest(const std::shared_ptr<browser::cdp::CdpClient>& client,
                                         const std::string& frame) {
  // No main frame is known, so there is nowhere to create the world; the wait is skipped rather
  // than failed.
  if (frame.empty()) co_return;
  Value world = Value::object({{"frameId", Value(frame)}, {"worldName", Value("PageSettle")}});
  auto made = co_await client->send("Page.createIsolatedWorld", std::move(world));
  if (!made) co_return;
  const auto context = made->get_i64("executionContextId");
  if (!context) co_return;
  // With awaitPromise the reply comes only when the promise resolves, so this one command lasts as
  // long as the scroll does. On a still page that is the third frame; the script's own timer ends
  // it after 1000 ms at the latest.
  Value params = Value::object({{"expression", Value(std::string(kScrollRest))},
                                {"contextId", Value(*context)},
                                {"awaitPromise", Value(true)},
                                {"returnByValue", Value(true)}});
  (void)co_await browser::cdp::send_drawn(client, "Runtime.evaluate", std::move(params));
}


}  // namespace

// Tells a lost connection from a command that failed on a live one. action_error and wait_for rely
// on it: a false "no" would report a dead browser as an ordinary failed step, and a false "yes"
// would send a plain failure to the page source to be classified as a loss.
bool is_transport_closed(const BrowserError& error) {
  using K = BrowserError::Kind;
  switch (error.kind()) {
    case K::WebSocket:
    case K::Connection: return true;
    case K::Io: {
      const auto& ec = error.io_error();
      if (ec == std::errc::connection_reset || ec == std::errc::connection_aborted || ec == std::errc::not_connected ||
          ec == std::errc::broken_pipe)
        return true;
      // An ended stream matches none of the codes above, so it is recognised by its message. The
      // text is lowered first: "End of Stream" becomes "end of stream" and matches.
      return has_any(core::ascii_lower(error.text()), {"unexpected end", "end of stream", "eof"});
    }
    // Our own client says a lost connection by its kind (Connection) and a detached session by
    // its code; only the browser's own words are read here.
    case K::Cdp:
      return has_any(core::ascii_lower(error.text()), {"connection closed", "websocket closed", "browser has been closed"});
    default: return false;
  }
}

// Concerns the tab rather than the connection, so only errors of kind Cdp qualify. The code
// settles it without reading the message; the words cover errors that carry another code.
bool is_target_gone(const BrowserError& error) {
  if (error.kind() != BrowserError::Kind::Cdp) return false;
  return error.code() == -32001 || has_any(core::ascii_lower(error.text()), {"target closed", "session closed"});
}

// Hands out the same connection on each call. Nothing here replaces it, so while its client is
// cancelled even a reattach ends in profile_stopped.
boost::asio::awaitable<AgentResult<PageConnection>> FixedPageSource::attach() {
  if (!page_.client || page_.client->cancel_token().is_cancelled()) co_return core::Err(AgentError::profile_stopped());
  co_return page_;
}

// The lost connection is not looked at: with a single fixed page there is nothing to find a new
// one from, so any loss is reported as a stopped profile.
boost::asio::awaitable<AgentError> FixedPageSource::classify_loss(PageConnection) {
  co_return AgentError::profile_stopped();
}

// The constructor is private, which rules out make_shared. The object has to be owned by a
// shared_ptr because the actions call shared_from_this to stay alive across their suspensions.
std::shared_ptr<CdpBrowser> CdpBrowser::create(std::shared_ptr<PageSource> source, Limits limits) {
  return std::shared_ptr<CdpBrowser>(new CdpBrowser(std::move(source), limits));
}

std::shared_ptr<CdpBrowser> CdpBrowser::create(PageConnection page) { return create(std::move(page), Limits{}); }

std::shared_ptr<CdpBrowser> CdpBrowser::create(PageConnection page, Limits limits) {
  return create(std::make_shared<FixedPageSource>(std::move(page)), limits);
}

// Lets go of the page and of everything tied to it, so that the next ensure_page attaches anew.
// Refused documents and closed dialogs are moved out of the fence and the watch before those are
// dropped; otherwise the next take would miss them. The rules and followed_fence_ stay, and apply
// to the next page.
void CdpBrowser::detach() {
  std::lock_guard lock(mu_);
  if (fence_) {
    for (auto& r : fence_->take_refused()) refused_.push_back(std::move(r));
    fence_->close();
    fence_.reset();
  }
  if (watch_) {
    watch_->stop_following();
    for (auto& d : watch_->take_closed()) closed_.push_back(std::move(d));
  }
  page_.reset();
  watch_.reset();
  failure_.reset();
  last_action_.reset();
}

boost::asio::awaitable<AgentResult<void>> CdpBrowser::reattach() {
  // Detaching first clears failure_ and page_; without that, ensure_page would answer with the
  // remembered loss or the old page instead of asking the source.
  detach();
  auto page = co_await ensure_page();
  if (!page) co_return core::Err(std::move(page.error()));
  co_return core::Ok;
}

// Never attaches: none means there is no page at the moment.
std::optional<core::async::CancellationToken> CdpBrowser::page_token() {
  std::lock_guard lock(mu_);
  if (!page_ || !page_->client) return std::nullopt;
  return page_->client->cancel_token();
}

boost::asio::awaitable<AgentError> CdpBrowser::page_lost_error() {
  // A copy, because classifying suspends and the lock cannot be kept while it does.
  std::optional<PageConnection> page;
  {
    std::lock_guard lock(mu_);
    page = page_;
  }
  if (!page) co_return AgentError::profile_stopped();
  co_return co_await classify_loss(*page);
}

// The reference must stay valid across the await, so callers pass a connection held in their own
// coroutine frame. A final loss is stored and answers later calls at once. Any other loss leaves
// page_ as it is, so the next action classifies again, and a new attach happens only after detach.
boost::asio::awaitable<AgentError> CdpBrowser::classify_loss(const PageConnection& page) {
  auto source = source_;
  auto ask = source->classify_loss(page);
  auto lost = co_await std::move(ask);
  if (is_final_loss(lost)) {
    std::lock_guard lock(mu_);
    failure_ = lost;
  }
  co_return lost;
}

// Returns the attached page with its watch, attaching when there is none. The checks go in order:
// a remembered final loss, then the current page if its connection is open, then a loss classified
// now, and only without a page a new attach. A page whose connection closed is never replaced
// silently here; the caller has to reattach.
boost::asio::awaitable<AgentResult<CdpBrowser::Attached>> CdpBrowser::ensure_page() {
  std::optional<Attached> current;
  {
    std::lock_guard lock(mu_);
    if (failure_) co_return core::Err(*failure_);
    if (page_) current = Attached{*page_, watch_};
  }
  if (current) {
    if (!current->page.client->cancel_token().is_cancelled()) co_return std::move(*current);
    co_return core::Err(co_await classify_loss(current->page));
  }
  auto source = source_;
  auto attached = co_await source->attach();
  if (!attached) {
    if (is_final_loss(attached.error())) {
      std::lock_guard lock(mu_);
      failure_ = attached.error();
    }
    co_return core::Err(std::move(attached.error()));
  }
  // Followed from before the first action: a dialog or a navigation is seen when it begins.
  auto watch = co_await PageWatch::start(attached->client, PageWatch::kAnswerLimit, limits_.answer_dialogs_always);
  Attached stored;
  {
    std::lock_guard lock(mu_);
    watch->follow_fence(followed_fence_);
    if (failure_) co_return core::Err(*failure_);
    // The lock was free during the attach and the start of the watch, so two callers can both get
    // this far. The later one stops its own watch and takes the stored pair, which keeps one watch
    // answering for the page.
    if (page_) {  // another attach won
      watch->stop_following();
      co_return Attached{*page_, watch_};
    }
    page_ = *attached;
    watch_ = watch;
    stored = Attached{*attached, std::move(watch)};
  }
  // The connection may have closed while the watch was starting. The page is stored by now, so
  // later calls find it closed and classify the loss in the same way.
  if (stored.page.client->cancel_token().is_cancelled()) {
    stored.watch->stop_following();
    co_return core::Err(co_await classify_loss(stored.page));
  }
  co_return stored;
}

// The fence is remembered as well as passed on, so a watch started by a later attach follows it
// too. Only a weak pointer is kept: the fence's lifetime stays with its owner.
void CdpBrowser::follow_fence(std::weak_ptr<browser::cdp::DocumentFence> fence) {
  std::lock_guard lock(mu_);
  followed_fence_ = std::move(fence);
  if (watch_) watch_->follow_fence(followed_fence_);
}

// An open fence works on the copy it was given when it opened, so new rules reach the next fence
// that is opened. The check by address in judge_page reads them on each call.
void CdpBrowser::set_document_rules(browser::cdp::FenceRules rules) {
  std::lock_guard lock(mu_);
  rules_ = std::move(rules);
}

// Success can carry a null pointer: no rules are set, or the browser's process or port is unknown.
// Callers must test for it before use. An open fence is reused, and one that has closed is
// replaced.
boost::asio::awaitable<AgentResult<std::shared_ptr<browser::cdp::DocumentFence>>> CdpBrowser::fence() {
  auto self = shared_from_this();
  auto attached = co_await ensure_page();
  if (!attached) co_return core::Err(std::move(attached.error()));
  std::optional<browser::cdp::FenceRules> rules;
  {
    std::lock_guard lock(mu_);
    if (fence_ && !fence_->closed()) co_return fence_;
    rules = rules_;
  }
  const PageConnection& page = attached->page;
  if (!rules || !page.pid || !page.port) co_return std::shared_ptr<browser::cdp::DocumentFence>{};
  auto opening = open_document_fence(*page.port, *page.pid, page.client, std::move(*rules));
  auto opened = co_await std::move(opening);
  if (!opened) co_return core::Err(co_await action_error(opened.error(), page));
  std::lock_guard lock(mu_);
  // The page this fence follows may have been let go meanwhile, or another caller won.
  if (!page_ || page_->client != page.client || (fence_ && !fence_->closed())) {
    (*opened)->close();
    // The winner's fence serves this caller just as well; the one opened here was closed above.
    if (fence_ && !fence_->closed()) co_return fence_;
    co_return core::Err(AgentError::browser("the page changed while its documents were being followed"));
  }
  fence_ = *opened;
  // From here the watch follows the driver's own fence, in place of one given through
  // follow_fence.
  followed_fence_ = fence_;
  if (watch_) watch_->follow_fence(followed_fence_);
  co_return fence_;
}

boost::asio::awaitable<AgentResult<void>> CdpBrowser::hold_documents() {
  auto self = shared_from_this();
  auto finding = fence();
  auto found = co_await std::move(finding);
  if (!found) co_return core::Err(std::move(found.error()));
  // Without a fence nothing is held, yet this counts as success; judge_page still checks the page
  // by its address.
  if (!*found) co_return core::Ok;
  {
    std::lock_guard lock(mu_);
    // Compared by identity: a fence opened after a reattach is a different one and is raised
    // again, although the earlier one was held.
    if (held_.lock() == *found) co_return core::Ok;
  }
  auto raising = (*found)->raise();
  if (auto raised = co_await std::move(raising); !raised)
    co_return core::Err(AgentError::browser("Failed to follow where the page goes: " + raised.error().display()));
  // Marked as held only after raise() succeeded, so release_documents lowers only a fence that was
  // really raised.
  std::lock_guard lock(mu_);
  held_ = *found;
  co_return core::Ok;
}

// Undoes hold_documents, and does nothing when the current fence is not the one that was raised.
boost::asio::awaitable<void> CdpBrowser::release_documents() {
  auto self = shared_from_this();
  std::shared_ptr<browser::cdp::DocumentFence> fence;
  {
    std::lock_guard lock(mu_);
    fence = fence_;
    // With neither a fence nor a hold both sides are null and equal, so that case passes here and
    // is caught by the null check below.
    if (held_.lock() != fence) co_return;
    // Cleared before the first await, so a second release arriving meanwhile returns at the
    // comparison above instead of lowering twice.
    held_.reset();
  }
  if (!fence) co_return;
  // A navigation the last action set going that begins just now is still held.
  co_await settle_documents(fence);
  co_await fence->lower();
}

std::vector<browser::cdp::FencedDocument> CdpBrowser::take_refused_documents() {
  std::lock_guard lock(mu_);
  // Refusals saved from earlier fences come first and those of the current fence after them, which
  // keeps the oldest first.
  auto out = std::exchange(refused_, {});
  if (fence_)
    for (auto& r : fence_->take_refused()) out.push_back(std::move(r));
  return out;
}

// Has three outcomes: an error when the page could not be read, a refusal with its reason, or
// none. None also covers the cases where nothing can be judged: no rules, no address, or no rule
// for addresses.
boost::asio::awaitable<AgentResult<std::optional<browser::cdp::FencedDocument>>> CdpBrowser::judge_page() {
  auto self = shared_from_this();
  std::optional<browser::cdp::FenceRules> rules;
  {
    std::lock_guard lock(mu_);
    rules = rules_;
  }
  if (!rules) co_return std::optional<browser::cdp::FencedDocument>{};
  auto finding = fence();
  auto found = co_await std::move(finding);
  if (!found) co_return core::Err(std::move(found.error()));
  if (*found) {
    auto judging = (*found)->judge_page();
    auto judged = co_await std::move(judging);
    if (!judged)
      co_return core::Err(AgentError::browser("Failed to read where the page is: " + judged.error().display()));
    co_return std::move(*judged);
  }
  // Without a fence: by the page's address alone.
  auto attached = co_await ensure_page();
  if (!attached) co_return core::Err(std::move(attached.error()));
  auto info = co_await attached->page.client->send("Target.getTargetInfo", browser::cdp::Json::empty_object());
  if (!info) co_return core::Err(co_await action_error(info.error(), attached->page));
  const browser::cdp::Json* target = info->find("targetInfo");
  const std::string url = target ? browser::cdp::text_member(*target, "url") : std::string();
  if (url.empty() || !rules->address) co_return std::optional<browser::cdp::FencedDocument>{};
  // The rule returns a problem for an address it refuses and nothing for one it accepts.
  if (auto problem = rules->address(url))
    co_return std::optional<browser::cdp::FencedDocument>(browser::cdp::FencedDocument{url, std::move(*problem)});
  co_return std::optional<browser::cdp::FencedDocument>{};
}

// The token is checked first, since a command cut off by a closing connection can fail with any
// kind of error. Only the loss branch asks the page source; any other failure keeps the page
// attached, so the agent can try another action.
boost::asio::awaitable<AgentError> CdpBrowser::action_error(const BrowserError& error, const PageConnection& page) {
  if (page.client->cancel_token().is_cancelled() || is_transport_closed(error) || is_target_gone(error))
    co_return co_await classify_loss(page);
  co_return AgentError::browser(error.display());
}

// The shape of every action: a page, the action on it while its dialogs are answered, its
// failure classified. A page held by a dialog that cannot be closed here fails at once, rather
// than after every command's time-out.
#define BC_ACTION_PAGE(page)                                           \
  auto page##_r = co_await ensure_page();                              \
  if (!page##_r) co_return core::Err(std::move(page##_r.error()));     \
  PageConnection page = page##_r->page;                                \
  std::shared_ptr<PageWatch> page##_watch = page##_r->watch;           \
  auto page##_busy = co_await page##_watch->busy()
// Has to follow BC_ACTION_PAGE with the same argument, as it uses the watch declared there: for
// `page` that is page_watch. navigate leaves it out on purpose, because a navigation can itself
// close the dialog that blocks the page.
#define BC_PAGE_ANSWERS(page)                                     \
  if (auto page##_blocked = co_await page##_watch->blocked())     \
  co_return core::Err(AgentError::browser(std::move(*page##_blocked)))

// Must run before the action. wait_for compares the count with a later one: 3 noted here and 4
// afterwards means a navigation began, so it waits for the load. Read after the action, both could
// be 4 and the old document would pass for the new one.
void CdpBrowser::note_action(const std::shared_ptr<PageWatch>& watch, bool scroll) {
  const std::uint64_t before = watch->navigations_begun();
  std::lock_guard lock(mu_);
  last_action_ = LastAction{scroll, before};
}

// Not recorded as an action, so a wait_for that follows still waits out the action before it.
boost::asio::awaitable<AgentResult<PageSnapshot>> CdpBrowser::snapshot() {
  auto self = shared_from_this();
  BC_ACTION_PAGE(page);
  BC_PAGE_ANSWERS(page);
  auto shot = co_await PageSnapshot::capture(page.client, limits_.snapshot_elements, limits_.snapshot_text);
  if (!shot) co_return core::Err(co_await action_error(shot.error(), page));
  co_return std::move(*shot);
}

// On a page that no dialog holds, the navigation simply runs here. On a held one it runs as a task
// of its own, so that this coroutine can watch at the same time whether the page comes free.
boost::asio::awaitable<AgentResult<std::vector<HeldNavigation>>> CdpBrowser::navigate(std::string url,
                                                                                      NavigationPolicy policy) {
  auto self = shared_from_this();
  BC_ACTION_PAGE(page);
  note_action(page_watch, false);
  page_watch->navigation_sent();
  if (!page_watch->held()) {
    auto going = navigate_page(page, std::move(url), std::move(policy));
    co_return co_await std::move(going);
  }
  // A page held by a dialog this connection did not see open: a navigation closes an alert, a
  // confirm or a prompt, and the page is free at once; a "leave this page?" dialog would hold the
  // navigation until someone answers it.
  const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  auto going = core::async::spawn(ex, navigate_owned(self, page, std::move(url), std::move(policy)));
  // Waits for the release for at most twice the watch's answer limit, not for the whole
  // navigation.
  auto releasing = page_watch->until_released(core::async::Clock::now() + 2 * PageWatch::kAnswerLimit);
  const bool freed = co_await std::move(releasing);
  if (!freed) {
    // Left alone, the task would keep waiting on a page that does not answer.
    going.abort();
    co_return core::Err(AgentError::browser(std::string(kHeldAfterNavigationText)));
  }
  // Two results are nested here: the outer one says whether the task ran to its end, the inner one
  // is what the navigation itself returned.
  auto joined = co_await going.join();
  if (!joined)
    co_return core::Err(AgentError::browser("the navigation was not carried out: " + joined.error().display()));
  co_return std::move(*joined);
}

// Its parameters live in the coroutine's own frame, so `self` keeps the driver alive for as long
// as the spawned task runs, even if the caller is abandoned.
boost::asio::awaitable<AgentResult<std::vector<HeldNavigation>>> CdpBrowser::navigate_owned(
    std::shared_ptr<CdpBrowser> self, PageConnection page, std::string url, NavigationPolicy policy) {
  auto going = self->navigate_page(std::move(page), std::move(url), std::move(policy));
  co_return co_await std::move(going);
}

boost::asio::awaitable<AgentResult<std::vector<HeldNavigation>>> CdpBrowser::navigate_page(PageConnection page,
                                                                                           std::string url,
                                                                                           NavigationPolicy policy) {
  proto::VariableScopes scopes;
  // Without a policy the Fetch domain is never switched on, so no request is paused and the
  // refused list is empty.
  if (!policy) {
    auto done = co_await browser::workflow::navigate_and_wait(executor_, page.client, scopes, url, std::nullopt);
    if (!done) co_return core::Err(co_await action_error(done.error(), page));
    co_return std::vector<HeldNavigation>{};
  }
  // Where the address leads is held like a click's navigations: a server's redirect to a place
  // the guard would not open is refused before the request goes out.
  auto hold = std::make_shared<Hold>(page.client, std::move(policy));
  hold->pass_first = true;
  std::optional<BrowserError> failure;
  // Restricts judging to the page's own frame, so the documents of embedded frames are answered
  // but not judged.
  hold->frame = co_await main_frame_id(page.client, failure);
  if (failure) co_return core::Err(co_await action_error(*failure, page));
  Value fetch = fetch_enable_params();
  auto enabled = co_await page.client->send("Fetch.enable", std::move(fetch));
  if (!enabled) co_return core::Err(co_await action_error(enabled.error(), page));

  const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  // Guards each way out from here on: if the coroutine is destroyed before `ended` is set, the
  // destructor ends the hold.
  HoldRelease release(hold, ex);
  // Judging has to run beside the navigation: navigate_and_wait waits for a page whose very first
  // request is paused, so answering only afterwards would leave both waiting.
  auto judge = judge_until(hold, release.stop);
  auto judging = core::async::spawn(release.executor, std::move(judge));
  auto done = co_await browser::workflow::navigate_and_wait(executor_, page.client, scopes, url, std::nullopt);
  // The judging task is stopped and joined before end_hold, so two coroutines never drain the same
  // queue at once. The result in `done` is looked at only after that, so a failed navigation does
  // not leave the page held either.
  release.stop.cancel();
  (void)co_await judging.join();
  release.ended = true;
  co_await end_hold(hold);
  if (!done) co_return core::Err(co_await action_error(done.error(), page));
  co_return std::move(hold->refused);
}

boost::asio::awaitable<AgentResult<std::vector<HeldNavigation>>> CdpBrowser::click(proto::NodeKind::Click click,
                                                                                   NavigationPolicy policy) {
  auto self = shared_from_this();
  BC_ACTION_PAGE(page);
  BC_PAGE_ANSWERS(page);
  note_action(page_watch, false);
  proto::VariableScopes scopes;
  if (!policy) {
    auto clicked = co_await browser::workflow::click_at(executor_, page.client, scopes, click);
    if (!clicked) co_return core::Err(co_await action_error(clicked.error(), page));
    co_return std::vector<HeldNavigation>{};
  }
  // Document requests are held at the request stage while the click and its aftermath run, so
  // a link or a script cannot take the page somewhere the guard would not open.
  auto hold = std::make_shared<Hold>(page.client, std::move(policy));
  // Unlike in navigate_page, neither a frame nor a free pass is set: every document the click
  // starts, in any frame, goes to the policy from the first request on.
  Value fetch = fetch_enable_params();
  auto enabled = co_await page.client->send("Fetch.enable", std::move(fetch));
  if (!enabled) co_return core::Err(co_await action_error(enabled.error(), page));

  const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  HoldRelease release(hold, ex);
  auto clicked = co_await browser::workflow::click_at(executor_, page.client, scopes, click);
  co_await judge_held(*hold);
  // The deadline is fixed once and events do not extend it. With 400 ms, a request after 150 ms is
  // judged and the wait goes on for the remaining time, about 250 ms. A click that failed skips
  // the window.
  const auto until = core::async::Clock::now() + limits_.click_navigation_window;
  while (clicked && core::async::Clock::now() < until) {
    auto token = page.client->cancel_token();
    auto woke = co_await core::async::wait_any(until, hold->events, token);
    // Nothing returned means the window ran out; index 1 means the connection closed.
    if (!woke || *woke == 1) break;
    co_await judge_held(*hold);
  }
  release.ended = true;
  co_await end_hold(hold);
  if (!clicked) co_return core::Err(co_await action_error(clicked.error(), page));
  co_return std::move(hold->refused);
}

// The pace is fixed here; a caller that needs another one uses type_text_at.
boost::asio::awaitable<AgentResult<void>> CdpBrowser::type_text(std::optional<proto::SelectorConfig> field,
                                                               std::string text) {
  auto typing = type_text_at(std::move(field), std::move(text), browser::targeting::Pace::kHumanized);
  co_return co_await std::move(typing);
}

boost::asio::awaitable<AgentResult<void>> CdpBrowser::type_text_at(std::optional<proto::SelectorConfig> field,
                                                                  std::string text, browser::targeting::Pace pace) {
  auto self = shared_from_this();
  BC_ACTION_PAGE(page);
  BC_PAGE_ANSWERS(page);
  note_action(page_watch, false);
  proto::VariableScopes scopes;
  auto typed = co_await browser::targeting::type_into_field(executor_.pointer_jitter_px, page.client, text, scopes,
                                                           field, 50, true, pace);
  if (!typed) co_return core::Err(co_await action_error(typed.error(), page));
  co_return core::Ok;
}

boost::asio::awaitable<AgentResult<void>> CdpBrowser::hover(proto::SelectorConfig element) {
  auto self = shared_from_this();
  BC_ACTION_PAGE(page);
  BC_PAGE_ANSWERS(page);
  // Noted although only the pointer moves, since the page may react to it, and wait_for then lets
  // that reaction begin.
  note_action(page_watch, false);
  proto::VariableScopes scopes;
  auto moved = co_await browser::workflow::hover(page.client, scopes, element);
  if (!moved) co_return core::Err(co_await action_error(moved.error(), page));
  co_return core::Ok;
}

boost::asio::awaitable<AgentResult<void>> CdpBrowser::scroll(double delta_y) {
  auto self = shared_from_this();
  BC_ACTION_PAGE(page);
  BC_PAGE_ANSWERS(page);
  // Noted as a scroll, so wait_for waits for the movement to come to rest instead of just reading
  // the page's state.
  note_action(page_watch, true);
  auto done = co_await browser::workflow::scroll(page.client, 0.0, delta_y);
  if (!done) co_return core::Err(co_await action_error(done.error(), page));
  co_return core::Ok;
}

// Settles in three steps: what the last action set going, then the document's ready state, then
// the targeting engine's own wait. The load wait, the polling and the final wait each get a full
// settle_poll, so at 8 s they can add up to about 24 s on a slow page.
boost::asio::awaitable<AgentResult<void>> CdpBrowser::wait_for() {
  auto self = shared_from_this();
  BC_ACTION_PAGE(page);
  BC_PAGE_ANSWERS(page);
  std::optional<LastAction> last;
  {
    std::lock_guard lock(mu_);
    // Taken out, not just read: a second call without a new action in between goes straight to the
    // polling.
    last = std::exchange(last_action_, std::nullopt);
  }
  if (last) {
    // What the action set going: its scroll comes to rest, and the events of a navigation it
    // started arrive before the page's answer to this.
    if (last->scroll) co_await scroll_rest(page.client, page_watch->main_frame());
    else (void)co_await browser::cdp::evaluate(page.client, "document.readyState");
    // Until the new document has loaded: the old one reads as complete until it goes.
    if (page_watch->navigations_begun() > last->navigations_before)
      co_await page_watch->until_loaded(core::async::Clock::now() + limits_.settle_poll);
  }
  const auto until = core::async::Clock::now() + limits_.settle_poll;
  // Reads about every 100 ms, at most some 80 times in 8 s. Running out of time is no failure
  // here; the wait after the loop decides.
  while (core::async::Clock::now() < until) {
    auto state = co_await browser::cdp::evaluate(page.client, "document.readyState");
    if (state) {
      if (state->as_string() == std::optional<std::string_view>("complete")) break;
    } else if (is_transport_closed(state.error()) || is_target_gone(state.error())) {
      co_return core::Err(co_await action_error(state.error(), page));
    }
    co_await core::async::sleep_for(std::chrono::milliseconds(100));
  }
  auto ready = co_await browser::targeting::wait_for(page.client, limits_.settle_poll);
  if (!ready) co_return core::Err(co_await action_error(ready.error(), page));
  co_return core::Ok;
}

#undef BC_PAGE_ANSWERS
#undef BC_ACTION_PAGE

// Dialogs of pages let go earlier come before those of the current watch. Taking them clears them,
// so each is reported once.
std::vector<ClosedDialog> CdpBrowser::take_closed_dialogs() {
  std::shared_ptr<PageWatch> watch;
  std::vector<ClosedDialog> out;
  {
    std::lock_guard lock(mu_);
    out = std::exchange(closed_, {});
    watch = watch_;
  }
  if (watch)
    for (auto& d : watch->take_closed()) out.push_back(std::move(d));
  return out;
}

// Has to run before detach, which drops the watch and leaves nothing to stop.
boost::asio::awaitable<void> CdpBrowser::leave() {
  std::shared_ptr<PageWatch> watch;
  {
    std::lock_guard lock(mu_);
    watch = watch_;
  }
  if (watch) co_await watch->stop();
}

// The count belongs to the current watch and starts over with a new attach, so numbers from before
// and after a reattach must not be compared.
std::optional<std::uint64_t> CdpBrowser::documents() {
  std::shared_ptr<PageWatch> watch;
  {
    std::lock_guard lock(mu_);
    watch = watch_;
  }
  if (!watch) return std::nullopt;
  return watch->documents();
}

// None differs from zero: zero means an attached page that has asked for no navigation.
std::optional<std::uint64_t> CdpBrowser::navigations_requested() {
  std::shared_ptr<PageWatch> watch;
  {
    std::lock_guard lock(mu_);
    watch = watch_;
  }
  if (!watch) return std::nullopt;
  return watch->navigations_requested();
}

// Returns at once without a page rather than attaching one.
boost::asio::awaitable<void> CdpBrowser::page_turns() {
  std::shared_ptr<PageWatch> watch;
  {
    std::lock_guard lock(mu_);
    if (page_ && watch_) watch = watch_;
  }
  if (!watch) co_return;
  auto turning = watch->page_turns();
  co_await std::move(turning);
}

}  // namespace brindlecrest::app::agent
