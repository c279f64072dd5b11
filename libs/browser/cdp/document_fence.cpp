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
#include "core/text.hpp"

namespace brindlecrest::browser::cdp {

namespace {

constexpr std::string_view kFenceLog = "brindlecrest_browser::cdp::document_fence";
constexpr std::size_t kKeptHops = 512;
constexpr std::chrono::milliseconds kWaitSlice{50};
// How long a page opened blank is watched for its first navigation.
constexpr std::chrono::milliseconds kOpenedFirstLoadLimit{1500};
// How long the page has to answer a command of its own before it counts as held by a dialog.
constexpr std::chrono::milliseconds kPageAnswerLimit{2000};
// Whether the page shows the browser's error page of a request its local-network checks stopped.
constexpr std::string_view kStoppedByBrowser =
    "location.protocol === 'chrome-error:' && document.documentElement.innerHTML.includes('LOCAL_NETWORK_ACCESS')";
// How long a page the browser holds at its start waits for the fences that take it.
constexpr std::chrono::milliseconds kAdoptLimit{3000};

// Documents of every frame of a page, held before they go out and again when their answer arrives.
Json fetch_patterns() {
  Json patterns = Json::empty_array();
  for (const char* stage : {"Request", "Response"}) {
    Json p = Json::empty_object();
    p.set("urlPattern", Json("*"));
    p.set("resourceType", Json("Document"));
    p.set("requestStage", Json(stage));
    patterns.push_back(std::move(p));
  }
  return object_with("patterns", std::move(patterns));
}

Json attach_params(const std::string& target_id) {
  Json params = Json::empty_object();
  params.set("targetId", Json(target_id));
  params.set("flatten", Json(true));
  return params;
}

// The browser gives a request's fragment apart from its address (older builds kept it in it).
bool closes_dialog(const Json& request) {
  if (text_member(request, "urlFragment") == kDialogCloseFragment) return true;
  return std::string_view(text_member(request, "url")).ends_with(kDialogCloseFragment);
}

// Printable ASCII as it is, every other byte (and '%') as %XX: a header value the browser takes.
std::string header_text(std::string_view words) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : words) {
    if (c >= 0x20 && c < 0x7F && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string words_of_header(std::string_view text) {
  std::string out;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
      out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Json answer_params(const std::string& request_id, const std::optional<std::string>& refusal) {
  Json params = object_with("requestId", Json(request_id));
  if (refusal) {
    // An empty 204 ends the navigation and leaves the frame as it was (a failed request would
    // show the browser's error page, with the refused address in it).
    params.set("responseCode", Json(std::int64_t{204}));
    Json header = Json::empty_object();
    header.set("name", Json(std::string(kRefusalHeader)));
    header.set("value", Json(header_text(*refusal)));
    Json headers = Json::empty_array();
    headers.push_back(std::move(header));
    params.set("responseHeaders", std::move(headers));
  }
  return params;
}

// The refusal a 204 answer names, when it is one of a fence's.
std::optional<std::string> refusal_of(const Json& response) {
  if (response.get_i64("status") != 204) return std::nullopt;
  const Json* headers = response.find("headers");
  if (!headers || !headers->is_object()) return std::nullopt;
  for (const auto& m : headers->object_members())
    if (core::ascii_lower(m.key) == kRefusalHeader && m.value.is_string()) return words_of_header(m.value.string());
  return std::nullopt;
}

// Whether a failed request was stopped by the browser's own local-network checks.
bool stopped_by_browser(const Json& failed) {
  if (text_member(failed, "errorText").find("ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS") != std::string::npos)
    return true;
  const Json* cors = failed.find("corsErrorStatus");
  const std::string error = cors ? text_member(*cors, "corsError") : std::string();
  return error == "InsecureLocalNetwork" || error == "InvalidLocalNetworkAccess" ||
         error == "LocalNetworkAccessPermissionDenied";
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

void bounded_insert(std::set<std::string>& set, std::deque<std::string>& order, const std::string& key,
                    std::size_t limit) {
  if (set.insert(key).second) order.push_back(key);
  while (order.size() > limit) {
    set.erase(order.front());
    order.pop_front();
  }
}

// The fences of this process by the debugging port of the browser they follow pages of.
struct Followers {
  std::mutex mu;
  std::multimap<std::uint16_t, std::weak_ptr<DocumentFence>> by_port;
};

Followers& followers() {
  static Followers* f = new Followers();  // outlives every fence
  return *f;
}

void enlist(std::uint16_t port, const std::shared_ptr<DocumentFence>& fence) {
  auto& f = followers();
  std::lock_guard lock(f.mu);
  std::erase_if(f.by_port, [](const auto& entry) { return entry.second.expired(); });
  f.by_port.emplace(port, fence);
}

}  // namespace

DocumentFence::DocumentFence(std::shared_ptr<CdpClient> browser, std::string target_id, std::string session,
                             FenceRules rules, FenceOptions options)
    : browser_(std::move(browser)),
      target_id_(std::move(target_id)),
      session_(std::move(session)),
      rules_(std::move(rules)),
      options_(std::move(options)) {
  followed_.emplace(target_id_, session_);
}

DocumentFence::~DocumentFence() { close(); }

boost::asio::awaitable<core::Result<std::shared_ptr<DocumentFence>, BrowserError>> DocumentFence::open(
    std::shared_ptr<CdpClient> browser, std::string target_id, FenceRules rules, FenceOptions options) {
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
  const std::uint16_t port = options.port;
  std::shared_ptr<DocumentFence> fence(
      new DocumentFence(browser, std::move(target_id), session, std::move(rules), std::move(options)));
  const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  core::async::spawn(ex, follow(fence, std::move(events))).detach();
  if (port != 0) enlist(port, fence);
  // A page a dialog holds does not answer this: where its documents come from is then followed
  // from the next raise on.
  auto following = fence->follow_network(session);
  co_await std::move(following);
  // The browser tells of every page it has and starts from here on, with the page each came
  // from: the ones opened from a followed page are taken. Nothing here waits on the fence.
  auto discovering = co_await browser->send("Target.setDiscoverTargets", object_with("discover", Json(true)));
  if (!discovering) {
    fence->close();
    co_return core::Err(std::move(discovering.error()));
  }
  co_return fence;
}

void DocumentFence::close() {
  stop_.cancel();
  holding_.store(false);
  if (browser_) browser_->shutdown();
}

bool DocumentFence::closed() const { return stop_.is_cancelled() || browser_->cancel_token().is_cancelled(); }

bool DocumentFence::follows(std::string_view target_id) const {
  std::lock_guard lock(mu_);
  return followed_.find(std::string(target_id)) != followed_.end();
}

bool DocumentFence::is_our_session(const std::string& session) const {
  std::lock_guard lock(mu_);
  return std::any_of(followed_.begin(), followed_.end(), [&](const auto& f) { return f.second == session; });
}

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
        if (e->method == "Fetch.requestPaused") {
          if (self->is_our_session(e->session_id)) core::async::spawn(ex, self->answer_paused(std::move(*e))).detach();
        } else if (e->method.starts_with("Target.")) {
          self->note_target(*e, ex);
        } else {
          self->note(*e, ex);
        }
      }
    }
    auto woke = co_await core::async::wait_any(std::nullopt, events, stop, closed);
    if (!woke || *woke != 0) co_return;
  }
}

void DocumentFence::note_target(const CdpEvent& e, boost::asio::any_io_executor ex) {
  if (!e.session_id.empty()) return;  // a followed page's own targets (its frames) are its own
  auto params = parse_json_text(e.params);
  if (!params || !params->is_object()) return;
  if (e.method == "Target.targetDestroyed" || e.method == "Target.detachedFromTarget") {
    const std::string target = text_member(*params, "targetId");
    const std::string session = text_member(*params, "sessionId");
    std::lock_guard lock(mu_);
    for (auto it = followed_.begin(); it != followed_.end();) {
      const bool gone = (!target.empty() && it->first == target) || (!session.empty() && it->second == session);
      if (gone && it->first == target_id_) page_gone_.store(true);
      it = gone ? followed_.erase(it) : std::next(it);
    }
    if (!target.empty()) openers_.erase(target);
    return;
  }
  if (e.method != "Target.targetCreated" && e.method != "Target.targetInfoChanged") return;
  const Json* info = params->find("targetInfo");
  if (!info || text_member(*info, "type") != "page") return;
  const std::string target = text_member(*info, "targetId");
  const std::string opener = text_member(*info, "openerId");
  if (target.empty()) return;
  bool take = false;
  bool judge = false;
  {
    std::lock_guard lock(mu_);
    if (!opener.empty()) openers_.insert_or_assign(target, opener);
    const bool followed = followed_.contains(target);
    take = !followed && !opener.empty() && followed_.contains(opener) && !adopting_.contains(target);
    judge = followed && target != target_id_ && e.method == "Target.targetInfoChanged" && raised_;
  }
  if (take || judge) {
    // A page opened from a followed one, or going somewhere: a settling call waits for it.
    last_held_ns_.store(core::async::Clock::now().time_since_epoch().count());
    held_.notify_waiters();
  }
  if (take) core::async::spawn(ex, adopt(target, opener)).detach();
  if (judge) core::async::spawn(ex, judge_opened(target, text_member(*info, "url"))).detach();
}

void DocumentFence::note(const CdpEvent& e, boost::asio::any_io_executor ex) {
  const bool extra = e.method == "Network.responseReceivedExtraInfo";
  const bool response = e.method == "Network.responseReceived";
  const bool sent = e.method == "Network.requestWillBeSent";
  const bool failed = e.method == "Network.loadingFailed";
  const bool navigated = e.method == "Page.frameNavigated";
  if (!extra && !response && !sent && !failed && !navigated) return;
  if (!is_our_session(e.session_id)) return;
  auto params = parse_json_text(e.params);
  if (!params || !params->is_object()) return;
  if (navigated) {
    // An opened page's document that could not be loaded: its request may never have been told.
    const Json* frame = params->find("frame");
    const std::string unreachable = frame ? text_member(*frame, "unreachableUrl") : std::string();
    if (unreachable.empty() || !text_member(*frame, "parentId").empty() || e.session_id == session_) return;
    core::async::spawn(ex, judge_unreachable(e.session_id, unreachable)).detach();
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
  if (sent) {
    if (text_member(*params, "type") != "Document") return;
    const Json* request = params->find("request");
    if (!request) return;
    std::lock_guard lock(mu_);
    bounded_insert(documents_, documents_order_, request_id, text_member(*request, "url"), kKeptHops);
    return;
  }
  if (failed) {
    if (!stopped_by_browser(*params)) return;
    std::string url;
    {
      std::lock_guard lock(mu_);
      auto it = documents_.find(request_id);
      if (it == documents_.end()) return;
      url = it->second;
    }
    refuse(url, rules_.stopped_by_browser ? rules_.stopped_by_browser(url)
                                          : "the browser found it on this computer or the local network");
    return;
  }
  if (text_member(*params, "type") != "Document") return;
  const Json* r = params->find("response");
  if (!r) return;
  if (auto words = refusal_of(*r)) {
    bool ours = false;
    {
      std::lock_guard lock(mu_);
      ours = refused_here_.contains(request_id);
    }
    // Refused by another fence on the page, which the browser asked first.
    if (!ours) refuse(text_member(*r, "url"), std::move(*words));
    return;
  }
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
    const bool still = now - from < window;
    if ((!still && taking_.load() == 0) || now >= until || closed()) co_return;
    const auto wait = still ? std::min<core::async::Clock::duration>(window - (now - from), until - now)
                            : std::min<core::async::Clock::duration>(kWaitSlice, until - now);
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
  const std::string network_id = text_member(*params, "networkId");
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
  if (problem) {
    {
      std::lock_guard lock(mu_);
      bounded_insert(refused_here_, refused_here_order_, network_id, kKeptHops);
    }
    refuse(url, *problem);
  }
  auto session = browser_->with_session(event.session_id);
  const char* method = problem ? "Fetch.fulfillRequest" : response ? "Fetch.continueResponse" : "Fetch.continueRequest";
  auto answered = co_await session->send(method, answer_params(request_id, problem));
  if (!answered && !problem && response) {
    // An answer that cannot be passed on as it is still goes on: a held document never hangs.
    answered = co_await session->send("Fetch.continueRequest", answer_params(request_id, std::nullopt));
  }
  if (!answered)
    core::log::debug(kFenceLog, "Could not answer a held document",
                     {{"url", url}, {"method", method}, {"error", answered.error().display()}});
}

boost::asio::awaitable<void> DocumentFence::judge_opened(std::string target_id, std::string url) {
  auto self = shared_from_this();
  // Taken a moment after its start, an opened page may have gone on already: one that went where
  // the rule refuses is closed.
  if (url.empty()) co_return;
  if (auto problem = judge_request(url)) {
    refuse(url, *problem);
    (void)co_await browser_->send("Target.closeTarget", object_with("targetId", Json(target_id)));
    co_return;
  }
  // One the browser's own checks stopped before the fence followed it shows the browser's error
  // page for that address, with nothing of the site in it: it is told as refused.
  std::string session;
  {
    std::lock_guard lock(mu_);
    if (auto it = followed_.find(target_id); it != followed_.end()) session = it->second;
  }
  if (session.empty() || !(url.starts_with("http://") || url.starts_with("https://"))) co_return;
  auto judging = judge_unreachable(std::move(session), std::move(url));
  co_await std::move(judging);
}

boost::asio::awaitable<core::Result<void, BrowserError>> DocumentFence::hold(const std::string& session) {
  auto fetched = co_await browser_->with_session(session)->send("Fetch.enable", fetch_patterns());
  if (!fetched) co_return core::Err(std::move(fetched.error()));
  co_return core::Ok;
}

boost::asio::awaitable<void> DocumentFence::adopt(std::string target_id, std::string opener_id) {
  auto self = shared_from_this();
  // Taken once, whoever asks first; the others wait for it.
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (followed_.contains(target_id) || !followed_.contains(opener_id) || closed()) co_return;
      if (!adopting_.contains(target_id)) {
        adopting_.insert(target_id);
        break;
      }
    }
    (void)co_await core::async::with_timeout(kWaitSlice, adopted_.notified());
  }
  struct Done {
    DocumentFence& fence;
    std::string target;
    ~Done() {
      {
        std::lock_guard lock(fence.mu_);
        fence.adopting_.erase(target);
      }
      fence.adopted_.notify_waiters();
    }
  } done{*this, target_id};
  // A settling call waits until the page is taken and judged, however long that takes here.
  ++taking_;
  const std::shared_ptr<void> taking(nullptr, [self](void*) {
    --self->taking_;
    self->held_.notify_waiters();
  });
  auto attached = co_await browser_->send("Target.attachToTarget", attach_params(target_id));
  const std::string session = attached ? text_member(*attached, "sessionId") : std::string();
  if (session.empty()) co_return;  // gone already
  bool held = false;
  {
    std::lock_guard lock(mu_);
    held = raised_;
  }
  // Only Fetch is awaited: a page the browser holds at its start answers Network.enable only once
  // it runs, which is after this.
  if (held) {
    if (auto holding = co_await hold(session); !holding) {
      // Never let it run unjudged: a page that cannot be held is closed.
      core::log::warn(kFenceLog, "A page the fenced page opened could not be held; it is closed",
                      {{"error", holding.error().display()}});
      (void)co_await browser_->send("Target.closeTarget", object_with("targetId", Json(target_id)));
      co_return;
    }
  }
  std::vector<std::pair<std::string, std::string>> further;
  {
    std::lock_guard lock(mu_);
    followed_.insert_or_assign(target_id, session);
    // Pages it opened that the browser told of before it was taken.
    for (const auto& [page, opener] : openers_)
      if (opener == target_id && !followed_.contains(page)) further.emplace_back(page, opener);
  }
  if (options_.on_opened) options_.on_opened(target_id, opener_id);
  const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  // Apart: a page the browser holds at its start answers these only once it runs.
  core::async::spawn(ex, follow_network(session)).detach();
  core::async::spawn(ex, watch_opened(target_id, session, taking)).detach();
  for (auto& [page, opener] : further) core::async::spawn(ex, adopt(page, opener)).detach();
}

boost::asio::awaitable<void> DocumentFence::watch_opened(std::string target_id, std::string session,
                                                         std::shared_ptr<void> taking) {
  auto self = shared_from_this();
  (void)taking;  // kept until the page is judged
  // From here on its pages that fail to load are told (a failure the browser's own checks made
  // is judged then); one that failed already, or went somewhere, is judged now.
  (void)co_await browser_->with_session(session)->send_with_timeout("Page.enable", Json::empty_object(),
                                                                    kPageAnswerLimit);
  // A page taken while still blank is given a moment to begin where it goes (a busy machine
  // starts its first navigation late), so that a settling call hears of it.
  std::string url;
  const auto until = core::async::Clock::now() + kOpenedFirstLoadLimit;
  for (;;) {
    auto info = co_await browser_->send("Target.getTargetInfo", object_with("targetId", Json(target_id)));
    const Json* target = info ? info->find("targetInfo") : nullptr;
    url = target ? text_member(*target, "url") : std::string();
    if (!info || (!url.empty() && url != "about:blank") || core::async::Clock::now() >= until || closed()) break;
    (void)co_await core::async::with_timeout(kWaitSlice, adopted_.notified());
  }
  auto judging = judge_opened(target_id, url);
  co_await std::move(judging);
}

boost::asio::awaitable<void> DocumentFence::judge_unreachable(std::string session, std::string url) {
  auto self = shared_from_this();
  auto asked = co_await browser_->with_session(session)->send_with_timeout(
      "Runtime.evaluate", object_with("expression", Json(std::string(kStoppedByBrowser))), kPageAnswerLimit);
  const Json* result = asked ? asked->find("result") : nullptr;
  if (!result || result->get_bool("value") != true) co_return;
  refuse(url, rules_.stopped_by_browser ? rules_.stopped_by_browser(url)
                                        : "the browser found it on this computer or the local network");
}

boost::asio::awaitable<void> DocumentFence::follow_network(std::string session) {
  auto self = shared_from_this();
  {
    std::lock_guard lock(mu_);
    if (network_followed_.contains(session)) co_return;
  }
  auto enabled =
      co_await browser_->with_session(session)->send_with_timeout("Network.enable", Json::empty_object(), kPageAnswerLimit);
  if (!enabled) co_return;
  std::lock_guard lock(mu_);
  network_followed_.insert(session);
}

boost::asio::awaitable<core::Result<void, BrowserError>> DocumentFence::raise() {
  auto self = shared_from_this();
  auto acquiring = switching_.acquire();
  auto permit = co_await std::move(acquiring);
  if (!permit) co_return core::Err(BrowserError::connection("the document fence is closed"));
  if (raises_++ > 0) co_return core::Ok;
  auto following = follow_network(session_);
  co_await std::move(following);
  std::vector<std::string> sessions;
  {
    std::lock_guard lock(mu_);
    raised_ = true;
    for (const auto& [target, session] : followed_) sessions.push_back(session);
  }
  std::optional<BrowserError> failed;
  for (const auto& session : sessions) {
    auto held = co_await hold(session);
    // A page opened from it that is gone meanwhile is no failure of the page's own.
    if (!held && session == session_) failed = std::move(held.error());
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
  for (const auto& session : sessions)
    (void)co_await browser_->with_session(session)->send("Fetch.disable", Json::empty_object());
  co_return core::Err(std::move(*failed));
}

boost::asio::awaitable<void> DocumentFence::lower() {
  auto self = shared_from_this();
  auto acquiring = switching_.acquire();
  auto permit = co_await std::move(acquiring);
  if (!permit || raises_ == 0 || --raises_ > 0) co_return;
  holding_.store(false);
  std::vector<std::string> sessions;
  {
    std::lock_guard lock(mu_);
    raised_ = false;
    for (const auto& [target, session] : followed_) sessions.push_back(session);
  }
  if (closed()) co_return;
  for (const auto& session : sessions)
    (void)co_await browser_->with_session(session)->send("Fetch.disable", Json::empty_object());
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

boost::asio::awaitable<void> adopt_before_start(std::uint16_t port, std::string target_id, std::string opener_id) {
  std::vector<std::shared_ptr<DocumentFence>> taking;
  {
    auto& f = followers();
    std::lock_guard lock(f.mu);
    auto [from, to] = f.by_port.equal_range(port);
    for (auto it = from; it != to; ++it)
      if (auto fence = it->second.lock(); fence && !fence->closed() && fence->follows(opener_id))
        taking.push_back(std::move(fence));
  }
  for (auto& fence : taking) {
    auto adopting = fence->adopt(target_id, opener_id);
    (void)co_await core::async::with_timeout(kAdoptLimit, std::move(adopting));
  }
}

}  // namespace brindlecrest::browser::cdp
