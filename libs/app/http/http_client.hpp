#pragma once

// The application's one outbound HTTP client, over libcurl: one thread drives every transfer
// through a curl multi handle and hands what arrives to the waiting coroutines, so a streamed
// answer holds no thread of its own for its length. Every request has a time limit for the
// whole exchange, a limit of silence once the answer's head has come, a bound on the body it
// keeps, an optional proxy and an optional cancellation token.
//
//   auto client = HttpClient::create({});
//   auto reply = co_await (*client)->send({.method = Method::Post, .url = u, .body = text});
//   auto stream = co_await (*client)->open(request);      // returns once the head is in
//   while (auto chunk = co_await stream->next()) { if (!*chunk) break; ... }

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/result.hpp"

namespace brindlecrest::app::http {

enum class Method : std::uint8_t { Get, Post };

using Header = std::pair<std::string, std::string>;

// An upstream proxy: "http://host:port", "socks5h://host:port", ... The credentials travel to
// the proxy only.
struct Proxy {
  std::string url;
  std::string username;
  std::string password;
  bool tunnel = true;  // CONNECT through an HTTP proxy, also for plain http
};

// What to do with an answer whose status is outside 200..299.
enum class StatusPolicy : std::uint8_t {
  Deliver,  // it is an answer like any other (read whole, also by `open`)
  Fail,     // the call fails with HttpError::Kind::Status, carrying the status and the body
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent with POST
  // Zero takes the client's value.
  std::chrono::milliseconds timeout{0};          // the whole exchange
  std::chrono::milliseconds connect_timeout{0};  // the connection, a proxy's handshake included
  std::chrono::milliseconds idle_timeout{0};     // silence between body bytes, once the head came
  std::size_t max_body_bytes = 0;             // what a whole answer may hold
  std::optional<Proxy> proxy;                 // none: the client's
  StatusPolicy status_policy = StatusPolicy::Deliver;
  std::optional<core::async::CancellationToken> cancel;
  // A new connection, closed at the end: a check of the road (a proxy test) must not ride on
  // one an earlier exchange opened.
  bool fresh_connection = false;
};

struct Response {
  std::uint16_t status = 0;
  std::string reason;  // the status line's phrase, possibly empty
  std::vector<Header> headers;  // as received, names in their own case
  std::string body;

  // The first header of that name, compared ignoring ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// How a SOCKS5 proxy's handshake failed.
enum class SocksFailure : std::uint8_t {
  None,
  NoAcceptableMethod,   // it offers no way in that we can take (it wants credentials we lack)
  CredentialsRejected,  // it refused the user name and password
  Closed,               // it closed the connection, or sent nothing more, during the handshake
  TargetRefused,        // it answered the connect request with a failure
  BadReply,             // what it sent is not SOCKS5
  Other,
};

// The road to a proxy as far as it went, known when a request named one.
struct ProxyDetail {
  bool unresolved = false;           // the proxy's host name did not resolve
  bool reached = false;              // a TCP connection to the proxy was made
  bool tunnel_open = false;          // its handshake was done and the request went through it
  std::uint16_t connect_status = 0;  // an HTTP proxy's answer to CONNECT; 0: none came
  SocksFailure socks = SocksFailure::None;
  int os_error = 0;  // the system's error of a failed connect (errno), 0 when none
};

struct HttpError {
  enum class Kind : std::uint8_t {
    InvalidRequest,  // URL or header refused before anything was sent
    Connect,         // no connection (name resolution, refused, TLS, proxy)
    TimedOut,        // the whole time limit, or the idle limit
    Transfer,        // the connection failed during the exchange
    TooLarge,        // the body passed the bound
    Status,          // StatusPolicy::Fail and a status outside 200..299
    Cancelled,       // the token, or the client stopped
  };
  Kind kind = Kind::Transfer;
  std::string message;
  bool during_body = false;  // the answer's head had come
  std::uint16_t status = 0;  // Status; and the answer's status when the failure came during its body
  std::string body;          // Status
  std::optional<ProxyDetail> proxy;  // when the request went through a proxy

  // The message alone; for Status "HTTP status N".
  std::string display() const;
};

template <class T>
using HttpResult = core::Result<T, HttpError>;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds timeout{90'000};
  std::chrono::milliseconds idle_timeout{60'000};
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // A stream's received bytes held while its reader is busy; past it the transfer pauses.
  std::size_t stream_buffer_bytes = std::size_t{4} << 20;
  std::optional<Proxy> proxy;
  std::string user_agent;  // sent when a request names none; empty: none
};

class HttpClient;
namespace detail {
struct Transfer;
}

// The body of an answer, read piece by piece. Live while the status is a success: it reads from
// the open connection; otherwise (StatusPolicy::Deliver) it holds the whole body, read before it
// was handed out. Dropping it abandons the connection.
class BodyStream {
 public:
  BodyStream(BodyStream&&) noexcept;
  BodyStream& operator=(BodyStream&&) noexcept;
  ~BodyStream();

  std::uint16_t status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const std::vector<Header>& headers() const { return headers_; }

  // Every byte received since the last call, in order; nothing at the end of the body. A read
  // failure (connection, time limits, cancellation) is the error, and so is every later call.
  boost::asio::awaitable<HttpResult<std::optional<std::string>>> next();

 private:
  friend class HttpClient;
  BodyStream() = default;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<detail::Transfer> transfer_;  // null: pre-read
  std::uint16_t status_ = 0;
  std::string reason_;
  std::vector<Header> headers_;
  std::optional<std::string> held_;  // pre-read body, until taken
  std::optional<core::async::CancellationToken> cancel_;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // Starts the transfer thread. Fails with the library's text when curl cannot be set up.
  static HttpResult<std::shared_ptr<HttpClient>> create(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const ClientOptions& options() const { return options_; }

  // The whole exchange. Fails before sending on a URL or header it refuses; a cancelled token
  // or a stopped client ends the transfer at once (Kind::Cancelled).
  boost::asio::awaitable<HttpResult<Response>> send(Request request);
  // Returns once the status line and headers have come. A status outside 200..299 is read
  // whole first (or fails, with StatusPolicy::Fail).
  boost::asio::awaitable<HttpResult<BodyStream>> open(Request request);

  // Ends every transfer (their readers see Kind::Cancelled) and joins the thread. Twice is
  // harmless; the destructor calls it.
  void stop();

  // Transfers the thread is driving now (for tests: a dropped stream leaves none).
  std::size_t active_transfers() const;

 private:
  friend class BodyStream;
  struct Impl;
  explicit HttpClient(ClientOptions options);
  HttpResult<std::shared_ptr<detail::Transfer>> start(Request request, bool streaming);
  void release(const std::shared_ptr<detail::Transfer>& transfer);
  void resume(const std::shared_ptr<detail::Transfer>& transfer);

  ClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

// `client` when there is one, else a new client with the default options.
HttpResult<std::shared_ptr<HttpClient>> given_or_new(std::shared_ptr<HttpClient> client);

// `send` for a caller on a blocking thread (never a runtime worker): blocks until the exchange
// ends.
HttpResult<Response> send_and_wait(HttpClient& client, Request request);

// Refusals made before anything is sent, with their texts: "Invalid URL: ...",
// "Invalid header name: N", "Header N has a value that cannot be sent".
HttpResult<void> check_url(std::string_view url);
HttpResult<void> check_header(std::string_view name, std::string_view value);

// The scheme (lowercase) and host of an absolute URL; nothing when it does not parse.
struct UrlParts {
  std::string scheme;
  std::string host;
};
std::optional<UrlParts> url_parts(std::string_view url);
// Whether the host is this machine: "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

}  // namespace brindlecrest::app::http
