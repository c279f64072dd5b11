#include "app/proxy/ip_change.hpp"

#include "core/log/log.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::proxy {

namespace {

constexpr std::string_view kIpChangeLog = "brindlecrest::proxy";

}  // namespace

std::string redacted_url(std::string_view url) {
  auto parts = http::url_parts(core::trim_white_space(url));
  if (!parts || parts->host.empty()) return "(unreadable address)";
  return parts->scheme + "://" + parts->host + "/…";
}

boost::asio::awaitable<core::Result<void, std::string>> change_exit_ip(
    http::HttpClient& client, std::string url, std::chrono::milliseconds timeout,
    std::optional<core::async::CancellationToken> cancel) {
  const std::string shown = redacted_url(url);
  http::Request r;
  r.url = std::string(core::trim_white_space(url));
  r.timeout = timeout;
  r.max_body_bytes = 64 * 1024;
  r.cancel = std::move(cancel);
  r.fresh_connection = true;
  if (auto ok = http::check_url(r.url); !ok) co_return core::Err("The IP-change address " + shown + " cannot be used");
  auto reply = co_await client.send(std::move(r));
  if (!reply) {
    // The client's text can quote the address; only the kind of failure is passed on.
    using K = http::HttpError::Kind;
    const auto kind = reply.error().kind;
    const std::string why = kind == K::TimedOut    ? "no answer within " + std::to_string(timeout.count()) + " ms"
                            : kind == K::Connect   ? "no connection"
                            : kind == K::Cancelled ? "cancelled"
                                                   : "the exchange failed";
    co_return core::Err("The IP change at " + shown + " failed: " + why);
  }
  if (reply->status < 200 || reply->status > 299)
    co_return core::Err("The IP change at " + shown + " was refused (HTTP " + std::to_string(reply->status) + ")");
  co_return core::Ok;
}

boost::asio::awaitable<void> refresh_exit_before_launch(http::HttpClient& client, proto::ProxyConfig proxy,
                                                        std::string profile_id) {
  if (core::is_blank(proxy.ip_change_url)) co_return;
  auto changed = co_await change_exit_ip(client, proxy.ip_change_url);
  if (!changed) {
    core::log::warn(kIpChangeLog, "Could not change the proxy's exit address before the launch",
                    {{"profile_id", profile_id}, {"error", changed.error()}});
    co_return;
  }
  core::log::info(kIpChangeLog, "Changed the proxy's exit address before the launch", {{"profile_id", profile_id}});
}

}  // namespace brindlecrest::app::proxy
