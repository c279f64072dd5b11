#include "app/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/async/select.hpp"
#include "core/async/waiter.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::http {

namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string ms_text(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (core::equals_ignore_ascii_case(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::string HttpError::display() const {
  if (kind == Kind::Status) return "HTTP status " + std::to_string(status);
  return message;
}

namespace {
HttpError invalid(std::string text) { return HttpError{HttpError::Kind::InvalidRequest, std::move(text)}; }
}  // namespace

HttpResult<void> check_url(std::string_view url) {
  init_curl_once();
  CURLU* u = curl_url();
  if (u == nullptr) return core::Err(invalid("Invalid URL: out of memory"));
  const std::string text(url);
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), 0);
  std::string scheme;
  if (rc == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part != nullptr) scheme = core::ascii_lower(part);
    curl_free(part);
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return core::Err(invalid("Invalid URL: " + std::string(curl_url_strerror(rc))));
  if (scheme != "http" && scheme != "https") return core::Err(invalid("Invalid URL: the scheme '" + scheme + "' is not http or https"));
  return core::Ok;
}

std::optional<UrlParts> url_parts(std::string_view url) {
  init_curl_once();
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  const std::string text(url);
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
      out = UrlParts{core::ascii_lower(scheme), core::ascii_lower(host)};
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

HttpResult<void> check_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
    return core::Err(invalid("Invalid header name: " + std::string(name)));
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != '\t') || c == 127) return core::Err(invalid("Header " + std::string(name) + " has a value that cannot be sent"));
  }
  return core::Ok;
}

namespace detail {

// One exchange. The fields above `mu` belong to the transfer thread once it was handed over;
// those below it are shared with the reader.
struct Transfer {
  Request request;
  bool streaming = false;
  bool via_proxy = false;
  std::size_t max_body = 0;
  std::size_t stream_buffer = 0;
  std::chrono::milliseconds idle{0};
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
  // Transfer thread only.
  Clock::time_point last_activity{};
  bool head_seen = false;
  bool whole_body = true;  // the body is kept whole (not a live stream)
  bool too_large = false;
  std::uint16_t building_status = 0;
  std::string building_reason;
  std::vector<Header> building_headers;

  std::mutex mu;
  std::uint64_t generation = 0;  // bumped on every change a reader may wait for
  bool head_ready = false;
  std::uint16_t status = 0;
  std::string reason;
  std::vector<Header> headers;
  std::string body;  // the whole body, or the bytes a stream's reader has not taken yet
  bool paused = false;
  bool finished = false;
  std::optional<HttpError> error;
  core::async::detail::WaitList waiters;

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  // Under mu.
  void changed() {
    ++generation;
    waiters.wake_all();
  }
  void finish(std::optional<HttpError> e) {
    std::lock_guard lock(mu);
    if (finished) return;
    finished = true;
    error = std::move(e);
    changed();
  }
};

// Ready once the transfer changed after the generation a reader saw.
struct Watch {
  Transfer* t;
  std::uint64_t seen;
  bool subscribe(const std::shared_ptr<core::async::detail::Waiter>& w) {
    std::lock_guard lock(t->mu);
    if (t->generation != seen) return true;
    t->waiters.add(w);
    return false;
  }
  void unsubscribe(const core::async::detail::Waiter* w) {
    std::lock_guard lock(t->mu);
    t->waiters.remove(w);
  }
};

}  // namespace detail

using detail::Transfer;

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->building_headers.clear();
    t->building_reason.clear();
    t->building_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      unsigned code = 0;
      std::size_t i = 0;
      while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
      t->building_status = static_cast<std::uint16_t>(code);
      if (i < rest.size() && rest[i] == ' ') t->building_reason = std::string(rest.substr(i + 1));
    }
    return n;
  }
  if (line.empty()) {
    // Interim answers (100, 103) are followed by the real one.
    if (t->building_status < 200 || t->head_seen) return n;
    t->head_seen = true;
    t->last_activity = Clock::now();
    const bool success = t->building_status >= 200 && t->building_status <= 299;
    t->whole_body = !t->streaming || !success;
    std::lock_guard lock(t->mu);
    t->head_ready = true;
    t->status = t->building_status;
    t->reason = std::move(t->building_reason);
    t->headers = std::move(t->building_headers);
    t->changed();
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->building_headers.emplace_back(std::string(line.substr(0, colon)), std::string(core::trim_white_space(line.substr(colon + 1))));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_activity = Clock::now();
  std::lock_guard lock(t->mu);
  if (t->whole_body) {
    if (t->body.size() + n > t->max_body) {
      t->too_large = true;
      return 0;  // answering short ends the transfer
    }
    t->body.append(data, n);
    return n;
  }
  if (t->body.size() >= t->stream_buffer) {
    // The reader is behind: curl keeps these bytes and hands them over again once resumed.
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->body.append(data, n);
  t->changed();
  return n;
}

SocksFailure socks_failure_of(long code) {
  switch (code) {
    case CURLPX_OK: return SocksFailure::None;
    case CURLPX_NO_AUTH: return SocksFailure::NoAcceptableMethod;
    case CURLPX_USER_REJECTED: return SocksFailure::CredentialsRejected;
    case CURLPX_CLOSED:
    case CURLPX_RECV_ADDRESS:
    case CURLPX_RECV_AUTH:
    case CURLPX_RECV_CONNECT:
    case CURLPX_RECV_REQACK: return SocksFailure::Closed;
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
    case CURLPX_REPLY_NOT_ALLOWED:
    case CURLPX_REPLY_TTL_EXPIRED:
    case CURLPX_REPLY_UNASSIGNED:
    case CURLPX_REQUEST_FAILED: return SocksFailure::TargetRefused;
    case CURLPX_BAD_VERSION:
    case CURLPX_BAD_ADDRESS_TYPE: return SocksFailure::BadReply;
    default: return SocksFailure::Other;
  }
}

// Read from the handle before it is cleaned up.
ProxyDetail proxy_detail_of(CURL* easy) {
  ProxyDetail d;
  long local_port = 0, connect_code = 0, proxy_error = 0, os_errno = 0;
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &local_port);
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxy_error);
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  // The local port is set once the TCP connection is up; the connect time waits for the
  // proxy's handshake, so it cannot tell a silent proxy from an absent one.
  d.reached = local_port > 0;
  d.tunnel_open = pretransfer > 0;
  d.connect_status = static_cast<std::uint16_t>(connect_code > 0 && connect_code < 1000 ? connect_code : 0);
  d.socks = socks_failure_of(proxy_error);
  d.os_error = static_cast<int>(os_errno);
  return d;
}

HttpError error_of(CURLcode rc, Transfer& t) {
  HttpError e;
  if (t.via_proxy && t.easy != nullptr) {
    e.proxy = proxy_detail_of(t.easy);
    e.proxy->unresolved = rc == CURLE_COULDNT_RESOLVE_PROXY;
  }
  e.during_body = t.head_seen;
  if (t.head_seen) e.status = t.status;
  e.message = t.error_text[0] != '\0' ? std::string(t.error_text) : std::string(curl_easy_strerror(rc));
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: e.kind = HttpError::Kind::TimedOut; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: e.kind = HttpError::Kind::Connect; break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: e.kind = HttpError::Kind::InvalidRequest; break;
    default: e.kind = HttpError::Kind::Transfer; break;
  }
  if (t.too_large) {
    e.kind = HttpError::Kind::TooLarge;
    e.message = "the response is larger than " + std::to_string(t.max_body) + " bytes";
  }
  return e;
}

HttpError cancelled(bool during_body, std::string message = "the request was cancelled") {
  HttpError e;
  e.kind = HttpError::Kind::Cancelled;
  e.message = std::move(message);
  e.during_body = during_body;
  return e;
}

}  // namespace

struct HttpClient::Impl {
  enum class Op : std::uint8_t { Add, Release, Resume };
  struct Command {
    Op op;
    std::shared_ptr<Transfer> transfer;
  };

  CURLM* multi = nullptr;
  std::mutex mu;
  std::vector<Command> commands;
  bool stopping = false;
  std::atomic<std::size_t> active{0};
  std::thread thread;

  void post(Op op, std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      commands.push_back({op, std::move(t)});
    }
    curl_multi_wakeup(multi);
  }

  void run() {
    std::vector<std::shared_ptr<Transfer>> running;
    std::vector<Command> batch;
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (stopping) break;
        batch.swap(commands);
      }
      for (auto& c : batch) apply(c, running);
      batch.clear();
      int still = 0;
      curl_multi_perform(multi, &still);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        auto it = std::find_if(running.begin(), running.end(), [&](const auto& t) { return t->easy == m->easy_handle; });
        if (it == running.end()) continue;
        auto t = *it;
        const CURLcode rc = m->data.result;
        auto error = rc == CURLE_OK ? std::nullopt : std::optional<HttpError>(error_of(rc, *t));
        drop(t, running);
        t->finish(std::move(error));
      }
      const auto wait = expire_idle(running);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    for (auto& t : running) {
      curl_multi_remove_handle(multi, t->easy);
      curl_easy_cleanup(t->easy);
      t->easy = nullptr;
      t->finish(cancelled(t->head_seen, "the HTTP client stopped"));
    }
    active = 0;
  }

  void apply(Command& c, std::vector<std::shared_ptr<Transfer>>& running) {
    auto& t = c.transfer;
    switch (c.op) {
      case Op::Add:
        if (t->finished) return;  // released before it started
        t->last_activity = Clock::now();
        if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
          t->finish(HttpError{HttpError::Kind::Transfer, "cannot start the transfer"});
          return;
        }
        running.push_back(t);
        active = running.size();
        return;
      case Op::Release:
        if (std::find(running.begin(), running.end(), t) == running.end()) {
          t->finish(cancelled(false));
          return;
        }
        drop(t, running);
        t->finish(cancelled(t->head_seen));
        return;
      case Op::Resume: {
        if (std::find(running.begin(), running.end(), t) == running.end()) return;
        {
          std::lock_guard lock(t->mu);
          if (!t->paused) return;
          t->paused = false;
        }
        t->last_activity = Clock::now();
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
        return;
      }
    }
  }

  // Removing a transfer that has not ended closes its connection.
  void drop(const std::shared_ptr<Transfer>& t, std::vector<std::shared_ptr<Transfer>>& running) {
    curl_multi_remove_handle(multi, t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
    std::erase(running, t);
    active = running.size();
  }

  // Ends the transfers silent past their idle limit; answers how long the thread may sleep.
  std::chrono::milliseconds expire_idle(std::vector<std::shared_ptr<Transfer>>& running) {
    auto wait = std::chrono::milliseconds(1000);
    const auto now = Clock::now();
    for (std::size_t i = 0; i < running.size();) {
      auto t = running[i];
      bool paused;
      {
        std::lock_guard lock(t->mu);
        paused = t->paused;
      }
      if (!t->head_seen || paused) {
        ++i;
        continue;
      }
      const auto deadline = t->last_activity + t->idle;
      if (deadline <= now) {
        drop(t, running);
        HttpError e{HttpError::Kind::TimedOut, "no data received for " + ms_text(t->idle) + " (timed out)"};
        e.during_body = true;
        t->finish(std::move(e));
        continue;
      }
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1));
      ++i;
    }
    return wait;
  }
};

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

HttpResult<std::shared_ptr<HttpClient>> HttpClient::create(ClientOptions options) {
  init_curl_once();
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(options)));
  client->impl_->multi = curl_multi_init();
  if (client->impl_->multi == nullptr) return core::Err(HttpError{HttpError::Kind::Transfer, "cannot create a curl multi handle"});
  curl_multi_setopt(client->impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
  client->impl_->thread = std::thread([impl = client->impl_.get()] { impl->run(); });
  return client;
}

HttpClient::~HttpClient() {
  stop();
  if (impl_->multi != nullptr) curl_multi_cleanup(impl_->multi);
}

void HttpClient::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    for (auto& c : impl_->commands)
      if (c.op == Impl::Op::Add) c.transfer->finish(cancelled(false, "the HTTP client stopped"));
    impl_->commands.clear();
  }
  if (impl_->multi != nullptr) curl_multi_wakeup(impl_->multi);
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::size_t HttpClient::active_transfers() const { return impl_->active.load(); }

HttpResult<std::shared_ptr<Transfer>> HttpClient::start(Request request, bool streaming) {
  if (auto ok = check_url(request.url); !ok) return core::Err(std::move(ok).error());
  bool has_agent = false;
  for (const auto& [name, value] : request.headers) {
    if (auto ok = check_header(name, value); !ok) return core::Err(std::move(ok).error());
    has_agent = has_agent || core::equals_ignore_ascii_case(name, "user-agent");
  }
  if (request.cancel && request.cancel->is_cancelled()) return core::Err(cancelled(false));

  auto t = std::make_shared<Transfer>();
  t->streaming = streaming;
  t->max_body = request.max_body_bytes ? request.max_body_bytes : options_.max_body_bytes;
  t->stream_buffer = std::max<std::size_t>(options_.stream_buffer_bytes, 1);
  t->idle = request.idle_timeout.count() > 0 ? request.idle_timeout : options_.idle_timeout;
  const auto timeout = request.timeout.count() > 0 ? request.timeout : options_.timeout;
  t->request = std::move(request);
  const Request& r = t->request;

  CURL* e = curl_easy_init();
  if (e == nullptr) return core::Err(HttpError{HttpError::Kind::Transfer, "cannot create an HTTP handle"});
  t->easy = e;
  for (const auto& [name, value] : r.headers) {
    // curl sends "Name;" as a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  if (!has_agent && !options_.user_agent.empty())
    t->header_list = curl_slist_append(t->header_list, ("User-Agent: " + options_.user_agent).c_str());
  // A body goes out at once, without waiting for a "100 Continue".
  t->header_list = curl_slist_append(t->header_list, "Expect:");

  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  // Large reads: a fast stream is handed over in few pieces, each one wake-up of its reader.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  const auto connect_timeout = r.connect_timeout.count() > 0 ? r.connect_timeout : options_.connect_timeout;
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  if (r.fresh_connection) {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_text);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (r.method == Method::Post) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    const char* data = r.body ? r.body->data() : "";
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  const auto& proxy = r.proxy ? r.proxy : options_.proxy;
  if (proxy) {
    t->via_proxy = true;
    curl_easy_setopt(e, CURLOPT_PROXY, proxy->url.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    if (!proxy->username.empty()) {
      curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy->username.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, proxy->tunnel ? 1L : 0L);
  }
  impl_->post(Impl::Op::Add, t);
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) t->finish(cancelled(false, "the HTTP client stopped"));
  }
  return t;
}

void HttpClient::release(const std::shared_ptr<Transfer>& t) {
  {
    std::lock_guard lock(t->mu);
    if (t->finished) return;
  }
  impl_->post(Impl::Op::Release, t);
}

void HttpClient::resume(const std::shared_ptr<Transfer>& t) { impl_->post(Impl::Op::Resume, t); }

namespace {

// Waits until `ready` holds under the transfer's lock. True when the token was cancelled first.
// The token is asked before `ready`: a stream whose bytes are always waiting must still see it.
template <class Ready>
boost::asio::awaitable<bool> wait_until(Transfer& t, const std::optional<core::async::CancellationToken>& cancel,
                                        Ready ready) {
  for (;;) {
    if (cancel && cancel->is_cancelled()) co_return true;
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(t.mu);
      if (ready(t)) co_return false;
      seen = t.generation;
    }
    detail::Watch watch{&t, seen};
    if (cancel) {
      auto token = *cancel;
      co_await core::async::wait_any(std::nullopt, watch, token);
    } else {
      co_await core::async::wait_any(std::nullopt, watch);
    }
  }
}

// Ends the transfer when its reader goes away first (an error, a cancelled coroutine).
struct ReleaseOnExit {
  HttpClient* client;
  std::shared_ptr<Transfer> t;
  void (*release)(HttpClient*, const std::shared_ptr<Transfer>&);
  ~ReleaseOnExit() {
    if (t) release(client, t);
  }
};

HttpError status_error(std::uint16_t status, std::string body) {
  HttpError e;
  e.kind = HttpError::Kind::Status;
  e.status = status;
  e.body = std::move(body);
  e.during_body = true;
  e.message = "HTTP status " + std::to_string(status);
  return e;
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

boost::asio::awaitable<HttpResult<Response>> HttpClient::send(Request request) {
  const auto cancel = request.cancel;
  const auto policy = request.status_policy;
  CO_TRY_ASSIGN(auto t, start(std::move(request), false));
  auto self = shared_from_this();
  ReleaseOnExit guard{this, t, [](HttpClient* c, const std::shared_ptr<Transfer>& tr) { c->release(tr); }};
  if (co_await wait_until(*t, cancel, [](Transfer& x) { return x.finished; })) {
    release(t);
    co_return core::Err(cancelled(false));
  }
  std::lock_guard lock(t->mu);
  if (t->error) co_return core::Err(*t->error);
  if (policy == StatusPolicy::Fail && !is_success(t->status)) co_return core::Err(status_error(t->status, std::move(t->body)));
  co_return Response{t->status, std::move(t->reason), std::move(t->headers), std::move(t->body)};
}

boost::asio::awaitable<HttpResult<BodyStream>> HttpClient::open(Request request) {
  const auto cancel = request.cancel;
  const auto policy = request.status_policy;
  CO_TRY_ASSIGN(auto t, start(std::move(request), true));
  auto self = shared_from_this();
  ReleaseOnExit guard{this, t, [](HttpClient* c, const std::shared_ptr<Transfer>& tr) { c->release(tr); }};
  if (co_await wait_until(*t, cancel, [](Transfer& x) { return x.finished || x.head_ready; })) {
    release(t);
    co_return core::Err(cancelled(false));
  }
  // A failed status: its whole body first.
  bool failed_status;
  {
    std::lock_guard lock(t->mu);
    failed_status = t->head_ready && !is_success(t->status);
  }
  if (failed_status && co_await wait_until(*t, cancel, [](Transfer& x) { return x.finished; })) {
    release(t);
    co_return core::Err(cancelled(true));
  }
  BodyStream stream;
  {
    std::lock_guard lock(t->mu);
    if (!t->head_ready || (t->finished && t->error && !is_success(t->status)))
      co_return core::Err(t->error ? *t->error : HttpError{HttpError::Kind::Transfer, "the answer ended before its head"});
    stream.status_ = t->status;
    stream.reason_ = t->reason;
    stream.headers_ = t->headers;
    if (!is_success(t->status)) {
      if (policy == StatusPolicy::Fail) co_return core::Err(status_error(t->status, std::move(t->body)));
      stream.held_ = std::move(t->body);
      co_return stream;
    }
  }
  guard.t.reset();
  stream.client_ = std::move(self);
  stream.transfer_ = std::move(t);
  stream.cancel_ = cancel;
  co_return stream;
}

BodyStream::BodyStream(BodyStream&&) noexcept = default;

BodyStream& BodyStream::operator=(BodyStream&& o) noexcept {
  if (this != &o) {
    if (transfer_ && client_) client_->release(transfer_);
    client_ = std::move(o.client_);
    transfer_ = std::move(o.transfer_);
    status_ = o.status_;
    reason_ = std::move(o.reason_);
    headers_ = std::move(o.headers_);
    held_ = std::move(o.held_);
    cancel_ = std::move(o.cancel_);
  }
  return *this;
}

BodyStream::~BodyStream() {
  if (transfer_ && client_) client_->release(transfer_);
}

boost::asio::awaitable<HttpResult<std::optional<std::string>>> BodyStream::next() {
  if (!transfer_) {
    if (!held_) co_return std::optional<std::string>();
    std::optional<std::string> out = std::move(held_);
    held_.reset();
    co_return out;
  }
  auto t = transfer_;
  if (co_await wait_until(*t, cancel_, [](Transfer& x) { return !x.body.empty() || x.finished; })) {
    client_->release(t);
    co_return core::Err(cancelled(true));
  }
  bool resume = false;
  std::optional<std::string> out;
  {
    std::lock_guard lock(t->mu);
    if (!t->body.empty()) {
      out.emplace();
      out->swap(t->body);
      resume = t->paused;
    } else if (t->error) {
      co_return core::Err(*t->error);
    }
  }
  if (resume) client_->resume(t);
  co_return out;
}

HttpResult<std::shared_ptr<HttpClient>> given_or_new(std::shared_ptr<HttpClient> client) {
  if (client) return client;
  return HttpClient::create();
}

HttpResult<Response> send_and_wait(HttpClient& client, Request request) {
  // A private loop on this thread: the exchange itself runs on the client's thread, this one
  // only waits for its end.
  boost::asio::io_context io;
  std::optional<HttpResult<Response>> out;
  boost::asio::co_spawn(
      io,
      [&client, &out, request = std::move(request)]() mutable -> boost::asio::awaitable<void> {
        out.emplace(co_await client.send(std::move(request)));
      },
      [&out](std::exception_ptr e) {
        if (e && !out) out.emplace(core::Err(HttpError{HttpError::Kind::Transfer, "the request failed unexpectedly"}));
      });
  io.run();
  if (!out) return core::Err(HttpError{HttpError::Kind::Cancelled, "the request was cancelled"});
  return std::move(*out);
}

}  // namespace brindlecrest::app::http
