/*
 * Carries language-model requests over the HTTP client and turns the outcomes into the transport's
 * replies, streams and error texts. Both exchange methods follow one path: note the start time and
 * URL, convert the request with build_request, await the client, write a debug log entry, then
 * return. send hands back a finished body, while send_streaming wraps an open body in a LiveSource
 * that is pulled chunk by chunk. An HTTP status such as 404 is a result here, not an error; Err
 * means that the exchange itself failed.
 */
#include "app/llm/api_client.hpp"

#include "core/log/log.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::llm {

namespace {

constexpr std::string_view kApiClientLog = "brindlecrest::app::llm";

// The URL without its query: only the address reaches the log.
std::string_view loggable(std::string_view url) { return url.substr(0, url.find('?')); }

// A non-null error selects the failure entry, which leaves the status out; callers pass 0 for it.
// The level is checked first, so a disabled debug log costs neither a clock reading nor the
// building of fields.
void log_exchange(std::string_view url, std::chrono::steady_clock::time_point started, std::uint16_t status,
                  const std::string* error) {
  if (!core::log::enabled(core::log::Level::kDebug, kApiClientLog)) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (error != nullptr)
    core::log::debug(kApiClientLog, "Language-model exchange failed",
                     {{"url", loggable(url)}, {"error", *error}, {"duration_ms", ms}});
  else
    core::log::debug(kApiClientLog, "Language-model exchange answered",
                     {{"url", loggable(url)}, {"status", status}, {"duration_ms", ms}});
}

// Owns the HTTP body stream behind a ByteStream and turns its errors into text; an empty optional
// from the stream is passed on unchanged.
class LiveSource final : public ChunkSource {
 public:
  explicit LiveSource(http::BodyStream stream) : stream_(std::move(stream)) {}
  boost::asio::awaitable<TransportResult<std::optional<std::string>>> next() override {
    auto chunk = co_await stream_.next();
    if (!chunk) co_return core::Err(transport_error_text(chunk.error()));
    co_return std::move(chunk).value();
  }

 private:
  http::BodyStream stream_;
};

}  // namespace

std::string transport_error_text(const http::HttpError& error) {
  using Kind = http::HttpError::Kind;
  std::string text = "HTTP request error: ";
  if (error.kind == Kind::InvalidRequest) return text + error.message;
  text += error.during_body ? "Failed to read response body: " : "HTTP request failed: ";
  return text + error.display();
}

core::Result<std::shared_ptr<ApiClient>, std::string> ApiClient::create(ApiClientOptions options) {
  auto http = http::HttpClient::create({.connect_timeout = options.connect_timeout,
                                        .idle_timeout = options.idle_timeout,
                                        .max_body_bytes = options.max_body_bytes});
  if (!http) return core::Err("Failed to build API client: " + http.error().message);
  return std::make_shared<ApiClient>(std::move(*http), options);
}

// With a client passed in, connect_timeout has no effect, since only create hands it on. The other
// two limits still apply, because build_request copies them into each request.
ApiClient::ApiClient(std::shared_ptr<http::HttpClient> http, ApiClientOptions options)
    : http_(std::move(http)), options_(options) {}

http::Request ApiClient::build_request(TransportRequest request) const {
  http::Request r;
  r.method = request.method == TransportMethod::Post ? http::Method::Post : http::Method::Get;
  r.url = std::move(request.url);
  bool has_agent = false;
  for (auto& h : request.headers) {
    // Names compare without regard to ASCII case, so a caller's `USER-AGENT` keeps the default
    // from being added. The name must be read before the pair is moved.
    has_agent = has_agent || core::equals_ignore_ascii_case(h.first, "user-agent");
    r.headers.push_back(std::move(h));
  }
  if (!has_agent) r.headers.emplace_back("User-Agent", std::string(kLlmUserAgent));
  // A GET drops any body the request carried.
  if (r.method == http::Method::Post) r.body = std::move(request.body);
  r.timeout = request.timeout;
  r.idle_timeout = options_.idle_timeout;
  r.max_body_bytes = options_.max_body_bytes;
  r.cancel = std::move(request.cancel);
  return r;
}

boost::asio::awaitable<TransportResult<TransportReply>> ApiClient::send(TransportRequest request) {
  const auto started = std::chrono::steady_clock::now();
  // Copied because build_request moves the URL out of the request, and the log entry needs it
  // afterwards.
  const std::string url = request.url;
  http::Request exchange = build_request(std::move(request));
  auto reply = co_await http_->send(std::move(exchange));
  if (!reply) {
    std::string text = transport_error_text(reply.error());
    log_exchange(url, started, 0, &text);
    co_return core::Err(std::move(text));
  }
  log_exchange(url, started, reply->status, nullptr);
  co_return TransportReply{std::move(reply->body), reply->status};
}

boost::asio::awaitable<TransportResult<TransportStream>> ApiClient::send_streaming(TransportRequest request) {
  const auto started = std::chrono::steady_clock::now();
  const std::string url = request.url;
  http::Request exchange = build_request(std::move(request));
  auto stream = co_await http_->open(std::move(exchange));
  if (!stream) {
    std::string text = transport_error_text(stream.error());
    log_exchange(url, started, 0, &text);
    co_return core::Err(std::move(text));
  }
  const auto status = stream->status();
  // Logged as soon as the status is known, so duration_ms leaves out the time spent reading the
  // body.
  log_exchange(url, started, status, nullptr);
  if (status < 200 || status > 299) {
    auto body = co_await stream->next();
    if (!body) co_return core::Err(transport_error_text(body.error()));
    co_return TransportStream{status, ByteStream::pre_read(body->value_or(std::string()))};
  }
  co_return TransportStream{status, ByteStream::live(std::make_unique<LiveSource>(std::move(*stream)))};
}

}  // namespace brindlecrest::app::llm
