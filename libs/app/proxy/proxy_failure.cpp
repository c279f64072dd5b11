#include "app/proxy/proxy_failure.hpp"

#include <algorithm>
#include <cstring>

#include "core/text.hpp"

namespace brindlecrest::app::proxy {

namespace {

using ProxyFailureKind = ProxyFailure::Kind;

std::string ms(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

bool has_credentials(const proto::ProxyConfig& p) { return !p.username.empty() || !p.password.empty(); }

ProxyFailure make(ProxyFailureKind kind, std::string message) { return ProxyFailure{kind, std::move(message)}; }

}  // namespace

std::string_view ProxyFailure::reason() const {
  switch (kind) {
    case ProxyFailureKind::Invalid: return "invalid";
    case ProxyFailureKind::Unreachable: return "unreachable";
    case ProxyFailureKind::ConnectTimedOut: return "connect_timed_out";
    case ProxyFailureKind::NoAnswer: return "no_answer";
    case ProxyFailureKind::Closed: return "closed";
    case ProxyFailureKind::AuthRequired: return "auth_required";
    case ProxyFailureKind::AuthRejected: return "auth_rejected";
    case ProxyFailureKind::TargetRefused: return "target_refused";
    case ProxyFailureKind::TimedOut: return "timed_out";
    case ProxyFailureKind::LookupFailed: return "lookup_failed";
    case ProxyFailureKind::Failed: return "failed";
    case ProxyFailureKind::Cancelled: return "cancelled";
  }
  return "failed";
}

std::string endpoint_text(const proto::ProxyConfig& proxy) {
  std::string host(core::trim_white_space(proxy.host));
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  return host + ":" + std::to_string(proxy.port);
}

ProxyFailure failure_of(const http::HttpError& e, const proto::ProxyConfig& proxy, std::string_view target,
                        std::chrono::milliseconds connect_limit, std::chrono::milliseconds limit) {
  using HK = http::HttpError::Kind;
  using http::SocksFailure;
  const std::string at = "Proxy " + endpoint_text(proxy);
  const std::string it = "proxy " + endpoint_text(proxy);
  const std::string to(target);
  if (e.kind == HK::Cancelled) return make(ProxyFailureKind::Cancelled, "The proxy test was cancelled");
  if (e.kind == HK::InvalidRequest) return make(ProxyFailureKind::Failed, "The request cannot be sent: " + e.message);
  if (e.kind == HK::TooLarge)
    return make(ProxyFailureKind::LookupFailed, "The service at " + to + " answered too much: " + e.message);
  const http::ProxyDetail d = e.proxy.value_or(http::ProxyDetail{});

  if (!d.reached) {
    if (d.unresolved)
      return make(ProxyFailureKind::Unreachable,
                  "Cannot resolve the proxy host '" + std::string(core::trim_white_space(proxy.host)) + "'");
    if (e.kind == HK::TimedOut)
      return make(ProxyFailureKind::ConnectTimedOut, "No connection to " + it + " within " + ms(connect_limit));
    if (d.os_error != 0)
      return make(ProxyFailureKind::Unreachable, "Cannot connect to " + it + ": " + std::strerror(d.os_error));
    return make(ProxyFailureKind::Unreachable, "Cannot connect to " + it + ": " + e.message);
  }

  switch (d.socks) {
    case SocksFailure::None: break;
    case SocksFailure::NoAcceptableMethod:
      return has_credentials(proxy)
                 ? make(ProxyFailureKind::AuthRequired, at + " does not take a user name and password")
                 : make(ProxyFailureKind::AuthRequired, at + " requires a user name and password");
    case SocksFailure::CredentialsRejected:
      return make(ProxyFailureKind::AuthRejected, at + " rejected the user name or password");
    case SocksFailure::Closed:
      return make(ProxyFailureKind::Closed, at + " closed the connection during the SOCKS5 handshake");
    case SocksFailure::TargetRefused:
      return make(ProxyFailureKind::TargetRefused, at + " could not connect to " + to + " (" + e.message + ")");
    case SocksFailure::BadReply: return make(ProxyFailureKind::Failed, at + " does not answer as a SOCKS5 proxy");
    case SocksFailure::Other: return make(ProxyFailureKind::Failed, at + ": " + e.message);
  }

  if (d.connect_status == 407) {
    return has_credentials(proxy)
               ? make(ProxyFailureKind::AuthRejected, at + " rejected the user name or password (HTTP 407)")
               : make(ProxyFailureKind::AuthRequired, at + " requires a user name and password (HTTP 407)");
  }
  if (d.connect_status != 0 && (d.connect_status < 200 || d.connect_status > 299))
    return make(ProxyFailureKind::TargetRefused,
                at + " refused the tunnel to " + to + " (HTTP " + std::to_string(d.connect_status) + ")");

  if (!d.tunnel_open) {
    // Connected, handshake not finished.
    if (e.kind == HK::TimedOut)
      return make(ProxyFailureKind::NoAnswer,
                  at + " accepted the connection but did not answer within " + ms(std::min(connect_limit, limit)));
    if (e.kind == HK::Transfer)
      return make(ProxyFailureKind::Closed, at + " closed the connection during the handshake (" + e.message + ")");
    return make(ProxyFailureKind::Failed, at + ": " + e.message);
  }
  if (e.kind == HK::TimedOut)
    return make(ProxyFailureKind::TimedOut, "No answer from " + to + " through " + it + " within " + ms(limit));
  return make(ProxyFailureKind::Failed, "The exchange with " + to + " through " + it + " failed: " + e.message);
}

}  // namespace brindlecrest::app::proxy
