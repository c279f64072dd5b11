#include "engine/http_engine.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/async/join_all.hpp"
#include "core/async/runtime.hpp"
#include "core/async/semaphore.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "engine/browser_headers.hpp"
#include "engine/tls_process.hpp"

namespace brindlecrest::engine {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kHttpEngineLog = "brindlecrest_engine::http_engine";
constexpr std::uint32_t kDefaultTimeoutMs = 30'000;

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::optional<EngineError> check_request(const FetchRequest& r) {
  if (r.method.empty() || !std::all_of(r.method.begin(), r.method.end(), is_token_char))
    return EngineError::invalid_request("the method '" + r.method + "' is not a valid HTTP method");
  for (const auto& [k, v] : r.headers) {
    if (k.empty() || !std::all_of(k.begin(), k.end(), is_token_char))
      return EngineError::invalid_request("Invalid header name: " + k);
    for (char c : v)
      if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127)
        return EngineError::invalid_request("Header " + k + " has a value that cannot be sent");
  }
  return std::nullopt;
}

wire::Proxy to_wire(const std::optional<EngineProxy>& p) {
  wire::Proxy out;
  if (!p) return out;
  out.kind = p->scheme == EngineProxy::Scheme::Socks5  ? wire::ProxyKind::kSocks5
             : p->scheme == EngineProxy::Scheme::Https ? wire::ProxyKind::kHttps
                                                       : wire::ProxyKind::kHttp;
  out.host = std::string(core::trim_white_space(p->host));
  out.port = p->port;
  out.username = p->username;
  out.password = p->password;
  if (out.kind != wire::ProxyKind::kSocks5 && (!p->username.empty() || !p->password.empty()))
    out.authorization = "Basic " + core::base64_encode(p->username + ":" + p->password);
  return out;
}

std::optional<EngineError> check_proxy(const std::optional<EngineProxy>& p) {
  if (!p) return std::nullopt;
  if (core::trim_white_space(p->host).empty()) return EngineError::proxy("the proxy host is empty");
  if (p->port == 0) return EngineError::proxy("the proxy port must be between 1 and 65535");
  for (const std::string* s : {&p->username, &p->password})
    if (s->find_first_of("\r\n") != std::string::npos)
      return EngineError::proxy("the proxy credentials must not contain line breaks");
  return std::nullopt;
}

// What a response's Accept-CH asks of its origin; none when it has none, or comes from an origin
// that is not secure.
std::optional<ClientHintSet> accepted_hints(const Url& url, const HeaderList& headers) {
  if (!url.https && !url.is_loopback()) return std::nullopt;
  std::optional<ClientHintSet> out;
  for (const auto& [k, v] : headers)
    if (core::equals_ignore_ascii_case(k, "accept-ch")) out = out.value_or(ClientHintSet{}) | parse_client_hint_list(v);
  return out;
}

ClientHintSet critical_hints(const HeaderList& headers) {
  ClientHintSet out;
  for (const auto& [k, v] : headers)
    if (core::equals_ignore_ascii_case(k, "critical-ch")) out |= parse_client_hint_list(v);
  return out;
}

// The size of the request's head as HTTP/1.1 writes it.
std::size_t head_bytes(const std::string& method, const Url& url, const HeaderList& headers) {
  std::size_t n = method.size() + url.target().size() + std::string_view("  HTTP/1.1\r\n\r\n").size();
  for (const auto& [k, v] : headers) n += k.size() + v.size() + 4;
  return n;
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

BrowserEngine::BrowserEngine(EngineOptions options, std::shared_ptr<CookieStore> cookies,
                             asio::any_io_executor executor)
    : options_(std::move(options)), cookies_(std::move(cookies)), executor_(std::move(executor)) {}

BrowserEngine::~BrowserEngine() { stop(std::chrono::milliseconds(500)); }

void BrowserEngine::stop(std::chrono::milliseconds limit) {
  std::shared_ptr<TlsProcess> p;
  {
    std::lock_guard lock(mu_);
    p = std::exchange(process_, nullptr);
  }
  if (p) p->stop(limit);
}

core::Result<std::shared_ptr<TlsProcess>, EngineError> BrowserEngine::process() {
  std::shared_ptr<TlsProcess> old;
  std::lock_guard lock(mu_);
  if (process_ && process_->alive()) return process_;
  old = std::exchange(process_, nullptr);
  if (old) old->stop(std::chrono::milliseconds(0));  // reaps the dead one
  wire::Configure config;
  config.ca_file = options_.ca_file;
  // The variable OpenSSL itself reads, so a private authority can be trusted as everywhere else.
  if (const char* env = std::getenv("SSL_CERT_FILE"); config.ca_file.empty() && env != nullptr) config.ca_file = env;
  config.max_connections_per_host = options_.max_connections_per_host;
  config.max_streams_per_connection = options_.max_streams_per_connection;
  config.idle_timeout_ms = options_.idle_timeout_ms;
  auto spawned = TlsProcess::spawn(find_tls_process(options_.tls_process), config, executor_);
  if (!spawned) return core::Err(std::move(spawned).error());
  process_ = *spawned;
  return process_;
}

asio::awaitable<core::Result<std::shared_ptr<CookieJar>, EngineError>> BrowserEngine::jar_for(
    const std::string& profile_id) {
  {
    std::lock_guard lock(mu_);
    if (auto it = jars_.find(profile_id); it != jars_.end()) co_return it->second;
  }
  std::vector<Cookie> stored;
  if (cookies_ && !profile_id.empty()) {
    auto store = cookies_;
    // Named, not a temporary inside the co_await (g++ 12, core/async/runtime.hpp).
    auto load = [store, profile_id] { return store->list_cookies(profile_id); };
    auto loaded = co_await core::async::run_blocking(std::move(load));
    if (!loaded) co_return core::Err(EngineError::cookie_store("the cookie load task died"));
    if (!*loaded) co_return core::Err(EngineError::cookie_store(loaded->error()));
    stored = std::move(**loaded);
  }
  auto fresh = std::make_shared<CookieJar>(std::move(stored));
  std::shared_ptr<CookieJar> jar;
  {
    std::lock_guard lock(mu_);
    jar = jars_.try_emplace(profile_id, fresh).first->second;  // a jar another request loaded meanwhile wins
  }
  // What the store held past the limits (or expired) leaves it too. Named, not a temporary in
  // the co_await (see above).
  if (jar == fresh) {
    CookieJar::Changes dropped{{}, jar->take_dropped_at_load()};
    co_await store_changes(profile_id, std::move(dropped));
  }
  co_return jar;
}

std::shared_ptr<ClientHintPrefs> BrowserEngine::hints_for(const std::string& profile_id) {
  std::lock_guard lock(mu_);
  auto& prefs = hint_prefs_[profile_id];
  if (!prefs) prefs = std::make_shared<ClientHintPrefs>();
  return prefs;
}

asio::awaitable<void> BrowserEngine::store_changes(const std::string& profile_id, CookieJar::Changes changes) {
  if (changes.empty() || !cookies_ || profile_id.empty()) co_return;
  auto store = cookies_;
  auto save = [store, id = profile_id, changes = std::move(changes)] {
    return store->change_profile_cookies(id, changes.stored, changes.removed);
  };
  auto saved = co_await core::async::run_blocking(std::move(save));
  // The response stands; the jar in memory still holds the cookies for this session.
  if (!saved || !*saved)
    core::log::warn(kHttpEngineLog, "Could not store the cookies of a response",
                    {{"profile_id", profile_id}, {"error", saved ? saved->error() : std::string("task died")}});
}

std::vector<Cookie> BrowserEngine::cookies_of(const std::string& profile_id) const {
  std::lock_guard lock(mu_);
  auto it = jars_.find(profile_id);
  return it == jars_.end() ? std::vector<Cookie>{} : it->second->all();
}

pid_t BrowserEngine::tls_process_pid() const {
  std::lock_guard lock(mu_);
  return process_ && process_->alive() ? process_->pid() : -1;
}

core::Result<pid_t, EngineError> BrowserEngine::start_process() {
  auto p = process();
  if (!p) return core::Err(std::move(p).error());
  return (*p)->pid();
}

void BrowserEngine::forget_profile(const std::string& profile_id) {
  std::lock_guard lock(mu_);
  jars_.erase(profile_id);
}

asio::awaitable<FetchResult> BrowserEngine::fetch(const EngineProfile& profile, FetchRequest request,
                                                  core::async::CancellationToken token) {
  if (auto bad = check_request(request)) co_return core::Err(std::move(*bad));
  if (auto bad = check_proxy(profile.proxy)) co_return core::Err(std::move(*bad));
  const BrowserVersion* browser = find_browser_version(profile.browser);
  if (browser == nullptr)
    co_return core::Err(EngineError::invalid_request("unknown browser version '" + profile.browser + "'"));
  auto parsed = Url::parse(request.url);
  if (!parsed) co_return core::Err(EngineError::invalid_url(parsed.error()));
  Url url = *parsed;
  CO_TRY_ASSIGN(auto jar, co_await jar_for(profile.profile_id));
  const auto hints = hints_for(profile.profile_id);
  bool restarted = false;
  const std::uint32_t limit_ms = request.timeout_ms == 0 ? kDefaultTimeoutMs : request.timeout_ms;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);

  FetchResponse out;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  for (unsigned hops = 0;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      co_return core::Err(EngineError::timeout("Timed out after " + std::to_string(limit_ms) + " ms following redirects"));
    const ClientHintSet sent_hints = hints->for_url(url);
    wire::Fetch f;
    f.fingerprint = std::string(browser->name);
    f.pool = profile.profile_id;
    f.https = url.https;
    f.host = url.host;
    f.port = url.port;
    f.target = url.target();
    f.method = method;
    {
      // The cookies get what the rest of the head leaves of its bound.
      HeaderList headers = navigation_headers(*browser, profile, url, method, body.has_value(),
                                              body ? body->size() : 0, request.headers, "", sent_hints);
      const std::size_t rest = head_bytes(method, url, headers);
      if (rest > kMaxRequestHeadBytes)
        co_return core::Err(EngineError::invalid_request("The request's headers take " + std::to_string(rest) +
                                                         " bytes, more than " + std::to_string(kMaxRequestHeadBytes)));
      constexpr std::size_t kCookieLine = std::string_view("Cookie: \r\n").size();
      const std::size_t room = kMaxRequestHeadBytes - rest;
      const std::string cookie = room > kCookieLine ? jar->header_for(url, room - kCookieLine) : std::string();
      if (!cookie.empty())
        headers = navigation_headers(*browser, profile, url, method, body.has_value(), body ? body->size() : 0,
                                     request.headers, cookie, sent_hints);
      f.headers = std::move(headers);
    }
    f.body = body;
    f.timeout_ms = static_cast<std::uint32_t>(left.count());
    // A response travels back in one frame; the bound keeps it under the frame limit.
    f.max_body_bytes = std::min<std::uint64_t>(request.max_body_bytes, wire::kMaxFrame - 1024 * 1024);
    f.proxy = to_wire(profile.proxy);
    CO_TRY_ASSIGN(auto proc, process());
    auto answer = co_await proc->fetch(std::move(f), token);
    if (!answer && answer.error().kind() == EngineError::Kind::Timeout) {
      // The process was given what was left of the limit; the caller knows the limit itself.
      const std::string& m = answer.error().message();
      const auto ms = m.find(" ms");
      co_return core::Err(EngineError::timeout("Timed out after " + std::to_string(limit_ms) + " ms" +
                                               (ms == std::string::npos ? std::string() : m.substr(ms + 3))));
    }
    CO_TRY_ASSIGN(auto resp, std::move(answer));

    auto changed = jar->take_from_response(url, resp.headers);
    co_await store_changes(profile.profile_id, std::move(changed));
    if (auto asked = accepted_hints(url, resp.headers)) {
      hints->set(url, *asked);
      // An origin that cannot do without some of them has the request made again, once, with them.
      if (!restarted && (critical_hints(resp.headers) & *asked & ~sent_hints).any()) {
        restarted = true;
        continue;
      }
    }

    const std::string* location = find_header(resp.headers, "location");
    if (request.follow_redirects && is_redirect(resp.status) && location != nullptr && !location->empty()) {
      if (hops++ >= options_.max_redirects) co_return core::Err(EngineError::too_many_redirects(options_.max_redirects));
      auto next = url.resolve(*location);
      if (!next) co_return core::Err(EngineError::invalid_url("redirect to '" + *location + "': " + next.error()));
      out.redirects.push_back(url.to_string());
      // 303, and 301/302 after a POST, turn the request into a GET without a body.
      if (resp.status == 303 ? method != "HEAD" : ((resp.status == 301 || resp.status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
      }
      url = *next;
      continue;
    }
    out.status = resp.status;
    out.url = url.to_string();
    out.protocol = std::move(resp.protocol);
    out.headers = std::move(resp.headers);
    out.body = std::move(resp.body);
    out.challenge = detector_.detect(out.status, out.headers, out.body);
    co_return out;
  }
}

asio::awaitable<std::vector<FetchResult>> BrowserEngine::fetch_batch(const EngineProfile& profile,
                                                                     std::vector<FetchRequest> requests,
                                                                     BatchOptions options,
                                                                     core::async::CancellationToken token) {
  std::vector<std::optional<FetchResult>> slots(requests.size());
  std::size_t next = 0;
  // `concurrency` workers take the next request in turn; each runs on this task's executor.
  auto worker = [&]() -> asio::awaitable<int> {
    while (next < requests.size()) {
      const std::size_t i = next++;
      slots[i].emplace(co_await fetch(profile, std::move(requests[i]), token));
    }
    co_return 0;
  };
  const std::size_t n = std::max<std::size_t>(1, std::min(options.concurrency, requests.size()));
  std::vector<asio::awaitable<int>> workers;
  workers.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers.push_back(worker());
  co_await core::async::join_all(std::move(workers));
  std::vector<FetchResult> out;
  out.reserve(slots.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  co_return out;
}

}  // namespace brindlecrest::engine
