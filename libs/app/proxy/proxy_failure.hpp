#pragma once

// Why a proxy did not carry a request, told so that a person knows what to fix: the proxy is not
// there, it is silent, it hung up, it wants or refuses the credentials, it would not go on to
// the target, or the service behind it failed.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/http/http_client.hpp"
#include "proto/proxy_config.hpp"

namespace brindlecrest::app::proxy {

struct ProxyFailure {
  enum class Kind : std::uint8_t {
    Invalid,          // the proxy's settings cannot be used; nothing was sent
    Unreachable,      // no connection to the proxy: refused, no route, its name does not resolve
    ConnectTimedOut,  // no connection to the proxy within the connection limit
    NoAnswer,         // connected, but the proxy said nothing within the limit
    Closed,           // the proxy hung up during its handshake
    AuthRequired,     // it wants credentials that were not given (or a way in we do not offer)
    AuthRejected,     // it refused the user name or password
    TargetRefused,    // it would not open the connection on to the target
    TimedOut,         // the tunnel was open, the answer through it did not come in time
    LookupFailed,     // the proxy carried the request; the service behind it gave no usable answer
    Failed,           // anything else on the road
    Cancelled,
  };
  Kind kind = Kind::Failed;
  std::string message;

  // A short stable name for the kind ("unreachable", "auth_rejected", ...), for summaries and
  // events.
  std::string_view reason() const;
  // Whether the proxy itself worked (only the service behind it failed).
  bool proxy_worked() const { return kind == Kind::LookupFailed; }
};

// "host:port", an IPv6 host in brackets.
std::string endpoint_text(const proto::ProxyConfig& proxy);

// The failure of a request sent through `proxy` to `target` ("host:port" of the service) with
// these limits for the connection (the proxy's handshake included) and the whole exchange.
ProxyFailure failure_of(const http::HttpError& error, const proto::ProxyConfig& proxy, std::string_view target,
                        std::chrono::milliseconds connect_limit, std::chrono::milliseconds limit);

}  // namespace brindlecrest::app::proxy
