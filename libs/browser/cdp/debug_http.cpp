#include "browser/cdp/debug_http.hpp"

#include "browser/cdp/json_support.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <variant>

namespace brindlecrest::browser::cdp {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace detail {

BodyEnd::State BodyEnd::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (state_ == State::kBroken) break;
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!started_) {
      if (blank) continue;
      started_ = true;
      container_ = c == '{' || c == '[';
      if (!container_) return state_;  // a scalar body is only judged once reading stops
      depth_ = 1;
      continue;
    }
    if (!container_) return state_;
    if (state_ == State::kComplete) {
      if (!blank) state_ = State::kBroken;
      continue;
    }
    if (in_string_) {
      if (escape_) escape_ = false;
      else if (c == '\\') escape_ = true;
      else if (c == '"') in_string_ = false;
      continue;
    }
    if (c == '"') in_string_ = true;
    else if (c == '{' || c == '[') ++depth_;
    else if ((c == '}' || c == ']') && --depth_ == 0) state_ = State::kComplete;
  }
  return state_;
}

}  // namespace detail

namespace {

std::optional<std::pair<std::string, std::string>> split_address(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return std::nullopt;
  std::string host = address.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair{host, address.substr(colon + 1)};
}

// Position just after the header block, or npos while it has not arrived.
std::size_t body_start(const std::string& buf) {
  if (auto p = buf.find("\r\n\r\n"); p != std::string::npos) return p + 4;
  if (auto p = buf.find("\n\n"); p != std::string::npos) return p + 2;
  return std::string::npos;
}

}  // namespace

asio::awaitable<std::optional<core::json::Value>> http_get_json(std::string address, std::string path,
                                                                HttpLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  const auto parts = split_address(address);
  if (!parts) co_return std::nullopt;

  tcp::resolver resolver(ex);
  auto [rerr, resolved] =
      co_await resolver.async_resolve(parts->first, parts->second, asio::as_tuple(asio::use_awaitable));
  if (rerr) co_return std::nullopt;
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : resolved) {
    if (entry.endpoint().address().is_loopback()) endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) co_return std::nullopt;

  tcp::socket socket(ex);
  asio::steady_timer timer(ex);
  timer.expires_after(limits.connect);
  auto connected = co_await (asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (connected.index() != 0 || std::get<0>(std::get<0>(connected))) co_return std::nullopt;

  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: " + address + "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
  auto [werr, written] = co_await asio::async_write(socket, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (werr) co_return std::nullopt;

  std::string buf;
  std::array<char, 4096> chunk{};
  std::size_t body_at = std::string::npos;
  std::size_t scanned = 0;  // body bytes already fed to `end`
  detail::BodyEnd end;
  const auto started = std::chrono::steady_clock::now();

  auto try_body = [&]() -> std::optional<core::json::Value> {
    return parse_json_text(std::string_view(buf).substr(body_at));
  };

  while (std::chrono::steady_clock::now() - started < limits.total) {
    timer.expires_after(limits.read);
    auto got = co_await (socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (got.index() == 1) continue;  // a quiet peer only ends the loop at the total limit
    auto [err, n] = std::get<0>(got);
    if (err || n == 0) break;
    if (buf.size() + n > limits.max_response_bytes) co_return std::nullopt;
    buf.append(chunk.data(), n);
    if (body_at == std::string::npos) {
      body_at = body_start(buf);
      if (body_at == std::string::npos) continue;
    }
    const auto state = end.feed(std::string_view(buf).substr(body_at + scanned));
    scanned = buf.size() - body_at;
    if (state == detail::BodyEnd::State::kBroken) co_return std::nullopt;
    if (state == detail::BodyEnd::State::kComplete) co_return try_body();
  }
  if (body_at == std::string::npos) co_return std::nullopt;
  // An unclosed container cannot parse; only a scalar body is still worth one parse here.
  if (end.container()) co_return std::nullopt;
  co_return try_body();
}

}  // namespace brindlecrest::browser::cdp
