/*
 * Runs a small HTTP server on the loopback address and builds a sign-in portal on top of it. One
 * background thread runs the accept loop and the connection coroutines; a connection carries one
 * request, which is recorded, handed to the current handler and answered. In the sign-in portal,
 * visiting a page issues a code tied to that page's challenge, the token request redeems it, and
 * the session and logout requests work on the resulting tokens. Test threads and the server thread
 * share this state, so each class guards its own with a mutex.
 */
#include "fake_portal.hpp"

#include <chrono>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/json/value.hpp"
#include "core/json/record.hpp"
#include "desktop/auth/sign_in.hpp"

namespace brindlecrest::desktop::auth::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct FakePortal::Impl {
  asio::io_context io;
  // Port 0 lets the system choose. The acceptor is already listening once constructed, so the
  // address is usable before the thread starts.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  // Guards `handler` and `requests`, which the server thread and the tests both use.
  mutable std::mutex mu;
  Handler handler;
  std::vector<PortalRequest> requests;
  std::thread thread;

  asio::awaitable<void> serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    // as_tuple returns the error as a value, so a client that hangs up early ends this coroutine
    // without an exception.
    auto [ec, n] = co_await http::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    PortalRequest seen{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
    for (const auto& f : req) {
      std::string name(f.name_string());
      // Gives lookups one spelling. The cast matters because tolower is undefined for negative
      // char values.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      seen.headers[name] = std::string(f.value());
    }
    Handler h;
    {
      // The request is recorded before it is answered, so a client holding the answer finds it
      // counted. The handler is copied and then called outside the lock, so it may itself call
      // requests() or set_handler() without deadlock.
      std::lock_guard lock(mu);
      requests.push_back(seen);
      h = handler;
    }
    const PortalResponse answer = h(seen);
    http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
    res.set(http::field::content_type, answer.content_type);
    res.body() = answer.body;
    res.keep_alive(false);
    // Derives Content-Length from the body, so it has to come after the body is set.
    res.prepare_payload();
    co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> listen() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Each connection gets its own coroutine, so a slow client does not hold up the next accept.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

FakePortal::FakePortal(Handler handler) : impl_(std::make_unique<Impl>()) {
  // No lock is needed yet, as the server thread starts only below.
  impl_->handler = std::move(handler);
  asio::co_spawn(impl_->io, impl_->listen(), asio::detached);
  // The accept loop is spawned first because run() returns as soon as there is no work.
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakePortal::~FakePortal() {
  // The pending accept would keep run() going, and the join below would never return without this
  // stop.
  impl_->io.stop();
  impl_->thread.join();
}

std::string FakePortal::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

std::vector<PortalRequest> FakePortal::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::size_t FakePortal::count(const std::string& method, const std::string& target) const {
  std::lock_guard lock(impl_->mu);
  std::size_t n = 0;
  // Adds 1 for a match and 0 otherwise. The target is compared whole, including any query string.
  for (const auto& r : impl_->requests) n += r.method == method && r.target == target;
  return n;
}

void FakePortal::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

std::string unreachable_base_url() {
  // Bound and closed again: nothing listens there for the rest of the test.
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = a.local_endpoint().port();
  a.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

// The values are inserted unescaped, so pass text without quotes or backslashes.
std::string token_answer(const std::string& token, const std::string& user_id, long long expires_at) {
  return R"({"token":")" + token + R"(","user":{"id":")" + user_id + R"(","email":")" + user_id +
         R"(@example.com","name":"Ann"},"expires_at":)" + std::to_string(expires_at) + "}";
}

namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// For "p?state=ab&x=1" and "state", the match is at 2, the value starts at 8 and ends before the
// "&" at 10, giving "ab". For a last parameter the length is larger than what remains, and substr
// stops at the end. The value is not percent-decoded.
std::string query_value(const std::string& url, const std::string& key) {
  const auto at = url.find(key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 1;
  return url.substr(start, url.find('&', start) - start);
}

}  // namespace

// `server_` is the last member, so the mutex and maps that answer() uses exist before its thread
// starts and outlive it.
SignInPortal::SignInPortal() : server_([this](const PortalRequest& r) { return answer(r); }) {}

std::string SignInPortal::visit(const std::string& login_url) {
  std::lock_guard lock(mu_);
  const std::string code = "code-" + std::to_string(++next_);
  challenges_[code] = query_value(login_url, "code_challenge");
  return "brindlecrest://auth/callback?code=" + code + "&state=" + query_value(login_url, "state");
}

void SignInPortal::set_expires_at(long long expires_at) {
  std::lock_guard lock(mu_);
  expires_at_ = expires_at;
}

void SignInPortal::revoke(const std::string& token) {
  std::lock_guard lock(mu_);
  tokens_.erase(token);
}

PortalResponse SignInPortal::answer(const PortalRequest& r) {
  std::lock_guard lock(mu_);
  if (r.method == "POST" && r.target == "/api/auth/token") {
    auto body = core::json::parse(r.body);
    if (!body) return {400, "unreadable request"};
    const std::string code(body->find("code")->string());
    const std::string verifier(body->find("code_verifier")->string());
    auto it = challenges_.find(code);
    if (it == challenges_.end()) return {400, "unknown or used code"};
    // A wrong verifier leaves the code in place; only a matching one uses it up on the next line.
    if (PkceChallenge::challenge_of(verifier) != it->second) return {400, "PKCE check failed"};
    challenges_.erase(it);
    const std::string token = "tok-" + code;
    tokens_.insert(token);
    return {200, token_answer(token, "user-1", expires_at_.value_or(unix_now() + 3600))};
  }
  const std::string bearer = r.header("authorization");
  // "Bearer " has seven characters. Any other header gives an empty token, which is never issued,
  // so the session check answers 401.
  const std::string token = bearer.starts_with("Bearer ") ? bearer.substr(7) : "";
  if (r.method == "GET" && r.target == "/api/auth/desktop/session") {
    if (!tokens_.contains(token)) return {401, ""};
    // The expiry is a fixed 1, unrelated to the one in the token answer.
    return {200, R"({"user":{"id":"user-1","email":"user-1@example.com","name":"Ann"},"expires_at":1})"};
  }
  if (r.method == "POST" && r.target == "/api/auth/desktop/logout") {
    // Erasing an unknown token does nothing, so logging out twice gets the same answer.
    tokens_.erase(token);
    return {204, ""};
  }
  return {404, ""};
}

core::Result<void, AuthEventError> RecordedAuthEvents::session_updated(const dto::AuthStateDto& s) {
  std::lock_guard lock(mu_);
  // Turned into text at once, so the record keeps what was sent even if the state changes later.
  updates_.push_back(core::json::write_text(s));
  return core::Ok;
}

void RecordedAuthEvents::error(std::string_view m) {
  std::lock_guard lock(mu_);
  errors_.emplace_back(m);
}

std::vector<std::string> RecordedAuthEvents::updates() const {
  std::lock_guard lock(mu_);
  return updates_;
}

std::vector<std::string> RecordedAuthEvents::errors() const {
  std::lock_guard lock(mu_);
  return errors_;
}

}  // namespace brindlecrest::desktop::auth::testing
