#include "browser/cdp/document_fence.hpp"

#include <algorithm>
#include <initializer_list>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "browser/cdp/json_support.hpp"
#include "core/async/runtime.hpp"
#include "core/async/select.hpp"
#include "core/async/timeout.hpp"
#include "core/log/log.hpp"

namespace brindlecrest::browser::cdp {

namespace {

constexpr std::string_view kFenceLog = "brindlecrest_browser::cdp::document_fence";
constexpr std::size_t kKeptHops = 512;
constexpr std::chrono::milliseconds kWaitSlice{50};
// How long the page has to answer a command of its own before it counts as held by a dialog.
constexpr std::chrono::milliseconds kPageAnswerLimit{2000};

// Documents of every frame (of every page, on the browser's own session), held at `stages`.
Json document_patterns(std::initializer_list<const char*> stages) {
  Json patterns = Json::empty_array();
  for (const char* stage : stages) {
    Json p = Json::empty_object();
    p.set("urlPattern", Json("*"));
    p.set("resourceType", Json("Document"));
    p.set("requestStage", Json(stage));
    patterns.push_back(std::move(p));
  }
  return object_with("patterns", std::move(patterns));
}

// Held before they go out and again when their answer arrives.
Json fetch_patterns() { return document_patterns({"Request", "Response"}); }

// Documents of every page of the browser, held before they go out: a page the fenced page opens
// is released by the first client that lets it run (the fingerprint guard lets its pages go as
// soon as it has set them up), so its first request is held here, where no client's release
// reaches, until the page's own session holds it.
Json opened_patterns() { return document_patterns({"Request"}); }

// Every page the browser starts is attached paused, so that the first document of one started
// while raised is held too; one started while lowered goes on at once.
Json auto_attach() {
  Json params = Json::empty_object();
  params.set("autoAttach", Json(true));
  params.set("waitForDebuggerOnStart", Json(true));
  params.set("flatten", Json(true));
  Json only_pages = Json::empty_object();
  only_pages.set("type", Json("page"));
  only_pages.set("exclude", Json(false));
  Json filter = Json::empty_array();
  filter.push_back(std::move(only_pages));
  params.set("filter", std::move(filter));
  return params;
}

Json attach_params(const std::string& target_id) {
  Json params = Json::empty_object();
  params.set("targetId", Json(target_id));
  params.set("flatten", Json(true));
  return params;
}

Json session_params(const std::string& session) { return object_with("sessionId", Json(session)); }

// The browser gives a request's fragment apart from its address (older builds kept it in it).
bool closes_dialog(const Json& request) {
  if (text_member(request, "urlFragment") == kDialogCloseFragment) return true;
  return std::string_view(text_member(request, "url")).ends_with(kDialogCloseFragment);
}

Json answer_params(const std::string& request_id, bool refused) {
  Json params = object_with("requestId", Json(request_id));
  // An empty 204 ends the navigation and leaves the frame as it was (a failed request would show
  // the browser's error page, with the refused address in it).
  if (refused) params.set("responseCode", Json(std::int64_t{204}));
  return params;
}

template <class K, class V>
void bounded_insert(std::map<K, V>& map, std::deque<K>& order, const K& key, V value, std::size_t limit) {
  auto [it, fresh] = map.insert_or_assign(key, std::move(value));
  if (fresh) order.push_back(key);
  while (order.size() > limit) {
    map.erase(order.front());
    order.pop_front();
  }
}

}  // namespace

DocumentFence::DocumentFence(std::shared_ptr<CdpClient> browser, std::string target_id, std::string session,
                             FenceRules rules)
    : browser_(std::move(browser)), target_id_(std::move(target_id)), session_(std::move(session)), rules_(std::move(rules)) {
  fenced_targets_.insert(target_id_);
}

DocumentFence::~DocumentFence() { close(); }

boost::asio::awaitable<core::Result<std::shared_ptr<DocumentFence>, BrowserError>> DocumentFence::open(
    std::shared_ptr<CdpClient> browser, std::string target_id, FenceRules rules) {
  // Subscribed before anything is switched on, so that no event is missed.
  auto events = browser->subscribe();
  auto attached = co_await browser->send("Target.attachToTarget", attach_params(target_id));
  if (!attached) {
    browser->shutdown();
    co_return core::Err(std::move(attached.error()));
  }
  const std::string session = text_member(*attached, "sessionId");
  if (session.empty()) {
    browser->shutdown();
    co_return core::Err(BrowserError::target_not_found("the browser gave no session for page " + target_id));
  }
  std::shared_ptr<DocumentFence> fence(new DocumentFence(browser, std::move(target_id), session, std::move(rules)));
  const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  core::async::spawn(ex, follow(fence, std::move(events))).detach();
  // A page a dialog holds does not answer this: where its documents come from is then followed
  // from the next raise on.
  co_await fence->follow_network();
  // Where the pages it opens go is told too.
  auto discovering = co_await browser->send("Target.setDiscoverTargets", object_with("discover", Json(true)));
  if (!discovering) {
    fence->close();
    co_return core::Err(std::move(discovering.error()));
  }
  // Switched on once for the fence's life: switching it with each raise would attach and detach
  // the browser's pages each time, the page's own among them, while it navigates.
  auto attaching = co_await browser->send("Target.setAutoAttach", auto_attach());
  if (!attaching) {
    fence->close();
    co_return core::Err(std::move(attaching.error()));
  }
  co_return fence;
}

void DocumentFence::close() {
  stop_.cancel();
  if (browser_) browser_->shutdown();
}

bool DocumentFence::closed() const { return stop_.is_cancelled() || browser_->cancel_token().is_cancelled(); }

boost::asio::awaitable<void> DocumentFence::follow(std::shared_ptr<DocumentFence> fence, EventReceiver events) {
  // Held weakly: a fence its owner let go closes itself.
  std::weak_ptr<DocumentFence> weak = fence;
  auto stop = fence->stop_;
  auto closed = fence->browser_->cancel_token();
  fence.reset();
  const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    {
      auto self = weak.lock();
      if (!self) co_return;
      for (;;) {
        auto e = events.try_recv();
        if (!e) {
          if (e.error().lagged()) {
            core::log::warn(kFenceLog, "Events of a fenced page were lost; held documents may wait for their time-out");
            continue;
          }
          break;
        }
        if (e->method == "Fetch.requestPaused" && e->session_id.empty()) {
          core::async::spawn(ex, self->answer_opened_paused(std::move(*e))).detach();
        } else if (e->method == "Fetch.requestPaused") {
          core::async::spawn(ex, self->answer_paused(std::move(*e))).detach();
        } else if (e->method == "Target.targetCreated") {
          // Noted before its first request is held, which the browser sends only after this.
          self->note_created(*e);
        } else if (e->method == "Target.attachedToTarget" && e->session_id.empty()) {
          core::async::spawn(ex, self->adopt(std::move(*e))).detach();
        } else if (e->method == "Target.targetInfoChanged") {
          core::async::spawn(ex, self->judge_opened(std::move(*e))).detach();
        } else {
          self->note(*e);
        }
      }
    }
    auto woke = co_await core::async::wait_any(std::nullopt, events, stop, closed);
    if (!woke || *woke != 0) co_return;
  }
}

void DocumentFence::note(const CdpEvent& e) {
  const bool extra = e.method == "Network.responseReceivedExtraInfo";
  const bool response = e.method == "Network.responseReceived";
  const bool detached = e.method == "Target.detachedFromTarget";
  if (!extra && !response && !detached) return;
  auto params = parse_json_text(e.params);
  if (!params || !params->is_object()) return;
  if (detached) {
    std::lock_guard lock(mu_);
    opened_.erase(text_member(*params, "sessionId"));
    return;
  }
  const std::string request_id = text_member(*params, "requestId");
  if (extra) {
    {
      std::lock_guard lock(mu_);
      auto it = hops_.find(request_id);
      if (it == hops_.end()) {
        bounded_insert(hops_, hops_order_, request_id, Hops{}, kKeptHops);
        it = hops_.find(request_id);
      }
      if (it != hops_.end()) it->second.spaces.push_back(text_member(*params, "resourceIPAddressSpace"));
    }
    spaces_changed_.notify_waiters();
    return;
  }
  if (text_member(*params, "type") != "Document") return;
  const Json* r = params->find("response");
  if (!r) return;
  ServedFrom served;
  served.url = text_member(*r, "url");
  served.remote_ip = text_member(*r, "remoteIPAddress");
  if (auto port = r->get_u64("remotePort"); port && *port > 0 && *port <= 65535)
    served.remote_port = static_cast<std::uint16_t>(*port);
  std::lock_guard lock(mu_);
  if (auto it = hops_.find(request_id); it != hops_.end() && !it->second.spaces.empty())
    served.address_space = it->second.spaces.back();
  // The page's main frame has the page target's id.
  if (e.session_id == session_ && text_member(*params, "frameId") == target_id_) main_document_ = std::move(served);
}

void DocumentFence::note_created(const CdpEvent& e) {
  auto params = parse_json_text(e.params);
  const Json* info = params ? params->find("targetInfo") : nullptr;
  if (!info || text_member(*info, "type") != "page") return;
  std::lock_guard lock(mu_);
  // As adopt() judges them: a page that starts while raised is the page's, or judged alike.
  if (raised_) started_raised_.insert(text_member(*info, "targetId"));
}

boost::asio::awaitable<void> DocumentFence::answer_opened_paused(CdpEvent event) {
  auto self = shared_from_this();
  auto params = parse_json_text(event.params);
  if (!params || !params->is_object()) co_return;
  const std::string request_id = text_member(*params, "requestId");
  // A page's main frame has the page target's id; frames inside it are held by its own session.
  const std::string frame = text_member(*params, "frameId");
  bool ours = false;
  {
    std::lock_guard lock(mu_);
    ours = raised_ && frame != target_id_ && (started_raised_.contains(frame) || fenced_targets_.contains(frame));
  }
  std::optional<std::string> problem;
  const Json* request = params->find("request");
  const std::string url = request ? text_member(*request, "url") : std::string();
  if (ours) {
    last_held_ns_.store(core::async::Clock::now().time_since_epoch().count());
    held_.notify_waiters();
    problem = judge_request(url);
  }
  if (problem) refuse(url, *problem);
  auto answered = co_await browser_->send(problem ? "Fetch.fulfillRequest" : "Fetch.continueRequest",
                                          answer_params(request_id, problem.has_value()));
  if (!answered)
    core::log::debug(kFenceLog, "Could not answer a held document of an opened page",
                     {{"url", url}, {"error", answered.error().display()}});
}

std::optional<std::string> DocumentFence::judge_request(const std::string& url) const {
  return rules_.address ? rules_.address(url) : std::nullopt;
}

void DocumentFence::refuse(std::string url, std::string problem) {
  core::log::info(kFenceLog, "A document of a fenced page was refused", {{"url", url}, {"error", problem}});
  std::lock_guard lock(mu_);
  // A page that keeps trying is refused as often; its first refusals are the ones kept.
  if (refused_.size() < 32) refused_.push_back(FencedDocument{std::move(url), std::move(problem)});
}

boost::asio::awaitable<void> DocumentFence::quiet(std::chrono::milliseconds window, std::chrono::milliseconds limit) {
  auto self = shared_from_this();
  const auto start = core::async::Clock::now();
  const auto until = start + limit;
  for (;;) {
    const auto now = core::async::Clock::now();
    const auto last = core::async::Clock::time_point(core::async::Clock::duration(last_held_ns_.load()));
    const auto from = std::max(start, last);
    if (now - from >= window || now >= until || closed()) co_return;
    const auto wait = std::min<core::async::Clock::duration>(window - (now - from), until - now);
    (void)co_await core::async::with_timeout(wait, held_.notified());
  }
}

boost::asio::awaitable<void> DocumentFence::answer_paused(CdpEvent event) {
  auto self = shared_from_this();
  last_held_ns_.store(core::async::Clock::now().time_since_epoch().count());
  held_.notify_waiters();
  auto params = parse_json_text(event.params);
  if (!params || !params->is_object()) co_return;
  const std::string request_id = text_member(*params, "requestId");
  const Json* request = params->find("request");
  const std::string url = request ? text_member(*request, "url") : std::string();
  const bool failed_response = params->find("responseErrorReason") != nullptr;
  const bool response = !failed_response && params->find("responseStatusCode") != nullptr;
  std::optional<std::string> problem;
  if (!response && !failed_response && event.session_id == session_ && text_member(*params, "frameId") == target_id_ &&
      !params->find("redirectedRequestId") && request && closes_dialog(*request)) {
    // Begun only for what its start does; it asks nothing of the site.
    Json aborted = object_with("requestId", Json(request_id));
    aborted.set("errorReason", Json("Aborted"));
    auto failed = co_await browser_->with_session(event.session_id)->send("Fetch.failRequest", std::move(aborted));
    if (!failed)
      core::log::debug(kFenceLog, "Could not stop a navigation begun to close a dialog",
                       {{"url", url}, {"error", failed.error().display()}});
    co_return;
  }
  if (!response && !failed_response) {
    problem = judge_request(url);
  } else if (response && rules_.served_from) {
    // The browser's word on the address this answer came from precedes the answer itself; each
    // answer of one request (a redirect's, then the next hop's) has its own.
    const std::string network_id = text_member(*params, "networkId");
    std::size_t hop = 0;
    {
      std::lock_guard lock(mu_);
      auto it = hops_.find(network_id);
      if (it == hops_.end()) {
        bounded_insert(hops_, hops_order_, network_id, Hops{}, kKeptHops);
        it = hops_.find(network_id);
      }
      if (it != hops_.end()) hop = ++it->second.responses_held;
    }
    ServedFrom served{url, {}, std::nullopt, {}};
    const auto until = core::async::Clock::now() + kAddressSpaceWait;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        auto it = hops_.find(network_id);
        if (it != hops_.end() && hop > 0 && it->second.spaces.size() >= hop) {
          served.address_space = it->second.spaces[hop - 1];
          break;
        }
      }
      const auto now = core::async::Clock::now();
      if (now >= until || closed()) break;
      (void)co_await core::async::with_timeout(std::min<core::async::Clock::duration>(until - now, kWaitSlice),
                                               spaces_changed_.notified());
    }
    problem = rules_.served_from(served);
  }
  if (problem) refuse(url, *problem);
  auto session = browser_->with_session(event.session_id);
  const char* method = problem ? "Fetch.fulfillRequest" : response ? "Fetch.continueResponse" : "Fetch.continueRequest";
  auto answered = co_await session->send(method, answer_params(request_id, problem.has_value()));
  if (!answered && !problem && response) {
    // An answer that cannot be passed on as it is still goes on: a held document never hangs.
    answered = co_await session->send("Fetch.continueRequest", answer_params(request_id, false));
  }
  if (!answered)
    core::log::debug(kFenceLog, "Could not answer a held document",
                     {{"url", url}, {"method", method}, {"error", answered.error().display()}});
}

boost::asio::awaitable<void> DocumentFence::judge_opened(CdpEvent event) {
  auto self = shared_from_this();
  auto params = parse_json_text(event.params);
  const Json* info = params ? params->find("targetInfo") : nullptr;
  if (!info) co_return;
  const std::string target = text_member(*info, "targetId");
  const std::string url = text_member(*info, "url");
  {
    std::lock_guard lock(mu_);
    if (!raised_ || target == target_id_ || !fenced_targets_.contains(target)) co_return;
  }
  // Another client of the browser (the fingerprint guard) may let a new page go before this
  // fence holds it: a page it opened that went where the rule refuses is closed.
  auto problem = url.empty() ? std::nullopt : judge_request(url);
  if (!problem) co_return;
  refuse(url, *problem);
  (void)co_await browser_->send("Target.closeTarget", object_with("targetId", Json(target)));
}

boost::asio::awaitable<core::Result<void, BrowserError>> DocumentFence::fence_session(const std::string& session) {
  // Only Fetch: a page opened without an opener that waits to start answers Network.enable
  // only once it runs (see adopt()).
  auto fetched = co_await browser_->with_session(session)->send("Fetch.enable", fetch_patterns());
  if (!fetched) co_return core::Err(std::move(fetched.error()));
  co_return core::Ok;
}

boost::asio::awaitable<void> DocumentFence::adopt(CdpEvent event) {
  auto self = shared_from_this();
  auto params = parse_json_text(event.params);
  if (!params || !params->is_object()) co_return;
  const std::string session = text_member(*params, "sessionId");
  const Json* info = params->find("targetInfo");
  // The page's own session is announced too.
  if (session.empty() || session == session_ || !info) co_return;
  const std::string target = text_member(*info, "targetId");
  const bool waiting = params->get_bool("waitingForDebugger") == true;
  // A page that starts while the fence is raised is one the page opened (or one opened beside
  // it meanwhile, judged alike); the pages that were there already are left alone.
  bool ours = false;
  {
    std::lock_guard lock(mu_);
    const bool opened_here = fenced_targets_.contains(text_member(*info, "openerId"));
    ours = raised_ && (waiting || opened_here) && text_member(*info, "type") == "page" &&
           !fenced_targets_.contains(target);
    if (ours) {
      fenced_targets_.insert(target);
      opened_.insert_or_assign(session, target);
    }
  }
  if (ours) {
    auto fenced = co_await fence_session(session);
    if (!fenced) {
      // Never let it run unjudged: a page that cannot be held is closed.
      core::log::warn(kFenceLog, "A page the fenced page opened could not be held; it is closed",
                      {{"error", fenced.error().display()}});
      (void)co_await browser_->send("Target.closeTarget", object_with("targetId", Json(target)));
      co_return;
    }
  }
  if (ours) {
    // Already on its way somewhere when another client let it go first.
    const std::string url = text_member(*info, "url");
    if (auto problem = url.empty() ? std::nullopt : judge_request(url)) {
      refuse(url, *problem);
      (void)co_await browser_->send("Target.closeTarget", object_with("targetId", Json(target)));
      co_return;
    }
  }
  if (waiting) (void)co_await browser_->with_session(session)->send("Runtime.runIfWaitingForDebugger", Json::empty_object());
  if (!ours) {
    (void)co_await browser_->send("Target.detachFromTarget", session_params(session));
    co_return;
  }
  // Where its documents come from is told from here on; its first one is still held by Fetch.
  auto following = co_await browser_->with_session(session)->send("Network.enable", Json::empty_object());
  if (!following)
    core::log::debug(kFenceLog, "Where the documents of an opened page come from is not told",
                     {{"error", following.error().display()}});
}

boost::asio::awaitable<void> DocumentFence::follow_network() {
  auto self = shared_from_this();
  if (network_followed_.load()) co_return;
  auto enabled = co_await browser_->with_session(session_)->send_with_timeout("Network.enable", Json::empty_object(),
                                                                               kPageAnswerLimit);
  if (enabled) network_followed_.store(true);
}

boost::asio::awaitable<core::Result<void, BrowserError>> DocumentFence::raise() {
  auto self = shared_from_this();
  auto acquiring = switching_.acquire();
  auto permit = co_await std::move(acquiring);
  if (!permit) co_return core::Err(BrowserError::connection("the document fence is closed"));
  if (raises_++ > 0) co_return core::Ok;
  co_await follow_network();
  {
    std::lock_guard lock(mu_);
    raised_ = true;
  }
  std::optional<BrowserError> failed;
  auto fetched = co_await browser_->with_session(session_)->send("Fetch.enable", fetch_patterns());
  if (!fetched) failed = std::move(fetched.error());
  if (!failed) {
    auto opened = co_await browser_->send("Fetch.enable", opened_patterns());
    if (!opened) failed = std::move(opened.error());
  }
  if (!failed) {
    holding_.store(true);
    co_return core::Ok;
  }
  --raises_;
  {
    std::lock_guard lock(mu_);
    raised_ = false;
  }
  (void)co_await browser_->with_session(session_)->send("Fetch.disable", Json::empty_object());
  (void)co_await browser_->send("Fetch.disable", Json::empty_object());
  co_return core::Err(std::move(*failed));
}

boost::asio::awaitable<void> DocumentFence::lower() {
  auto self = shared_from_this();
  auto acquiring = switching_.acquire();
  auto permit = co_await std::move(acquiring);
  if (!permit || raises_ == 0 || --raises_ > 0) co_return;
  holding_.store(false);
  std::map<std::string, std::string> opened;
  {
    std::lock_guard lock(mu_);
    raised_ = false;
    opened.swap(opened_);
    fenced_targets_ = {target_id_};
    started_raised_.clear();
  }
  if (closed()) co_return;
  (void)co_await browser_->send("Fetch.disable", Json::empty_object());
  (void)co_await browser_->with_session(session_)->send("Fetch.disable", Json::empty_object());
  for (const auto& [session, target] : opened) {
    (void)co_await browser_->with_session(session)->send("Fetch.disable", Json::empty_object());
    (void)co_await browser_->send("Target.detachFromTarget", session_params(session));
  }
}

std::vector<FencedDocument> DocumentFence::take_refused() {
  std::lock_guard lock(mu_);
  return std::exchange(refused_, {});
}

boost::asio::awaitable<core::Result<std::optional<FencedDocument>, BrowserError>> DocumentFence::judge_page() {
  auto self = shared_from_this();
  // Asked of the browser, which answers it also while a dialog holds the page.
  auto info = co_await browser_->send("Target.getTargetInfo", object_with("targetId", Json(target_id_)));
  if (!info) co_return core::Err(std::move(info.error()));
  const Json* target = info->find("targetInfo");
  const std::string url = target ? text_member(*target, "url") : std::string();
  if (url.empty()) co_return std::optional<FencedDocument>{};
  if (auto problem = judge_request(url)) co_return std::optional<FencedDocument>(FencedDocument{url, *problem});
  std::optional<ServedFrom> served;
  {
    std::lock_guard lock(mu_);
    const auto same = [](std::string_view a, std::string_view b) {
      return a.substr(0, a.find('#')) == b.substr(0, b.find('#'));
    };
    if (main_document_ && same(main_document_->url, url)) served = main_document_;
  }
  if (!rules_.served_from) co_return std::optional<FencedDocument>{};
  std::optional<std::string> problem;
  if (served) {
    problem = rules_.served_from(*served);
  } else if (auto name = rules_.resolvable ? rules_.resolvable(url) : std::nullopt) {
    // Loaded before the fence followed the page: where the name leads is asked of the resolver,
    // as the browser asked it, so that a name of this computer is not read as a site of the web.
    auto resolving = resolved_problem(url, std::move(*name));
    problem = co_await std::move(resolving);
  }
  if (problem) co_return std::optional<FencedDocument>(FencedDocument{url, *problem});
  co_return std::optional<FencedDocument>{};
}

boost::asio::awaitable<std::optional<std::string>> DocumentFence::resolved_problem(
    std::string url, std::pair<std::string, std::uint16_t> name) {
  auto self = shared_from_this();
  {
    std::lock_guard lock(mu_);
    if (resolved_ && resolved_->first == name) co_return resolved_->second;
  }
  boost::asio::ip::tcp::resolver resolver(co_await boost::asio::this_coro::executor);
  auto resolving = resolver.async_resolve(name.first, std::to_string(name.second),
                                          boost::asio::as_tuple(boost::asio::use_awaitable));
  auto answer = co_await core::async::with_timeout(kResolveLimit, std::move(resolving));
  // Not known in time: judged by the address alone, and asked again at the next read.
  if (!answer) co_return std::nullopt;
  const auto& [error, endpoints] = *answer;
  std::optional<std::string> problem;
  if (!error) {
    for (const auto& e : endpoints) {
      problem = rules_.served_from(ServedFrom{url, e.endpoint().address().to_string(), name.second, ""});
      if (problem) break;
    }
  }
  std::lock_guard lock(mu_);
  resolved_.emplace(std::move(name), problem);
  co_return problem;
}

}  // namespace brindlecrest::browser::cdp
