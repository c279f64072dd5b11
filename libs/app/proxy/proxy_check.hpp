#pragma once

// Proxy tests: whether a proxy carries a request, how fast, where its traffic leaves and which
// resolver names go to; many at once with a bound on how many run together, with progress as
// they finish and a summary of what failed and why.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/http/http_client.hpp"
#include "app/proxy/exit_lookup.hpp"
#include "app/proxy/proxy_failure.hpp"
#include "core/async/cancellation.hpp"
#include "proto/proxy_config.hpp"

namespace brindlecrest::app::proxy {

inline constexpr std::size_t kDefaultConcurrency = 32;
inline constexpr std::string_view kConcurrencyEnv = "BRINDLECREST_PROXY_TEST_CONCURRENCY";

// How many tests of a batch run together: BRINDLECREST_PROXY_TEST_CONCURRENCY (1 to 256) when
// set, else the default.
std::size_t concurrency_from_environment();

struct ProxyCheck {
  // The proxy carried the request to the geo-IP service and an answer came back.
  bool alive = false;
  std::uint64_t latency_ms = 0;  // the exchange through the proxy, connection included
  ExitInfo exit;                 // empty unless the service's answer could be read
  std::optional<ResolverInfo> resolver;
  // Dead: why. Alive: set when the service behind the proxy gave no usable answer.
  std::optional<ProxyFailure> failure;
};

// A proxy that cannot be tested, refused before anything is sent: no result, `Invalid`.
ProxyCheck invalid_check(std::string message);

// Tests one proxy end to end on fresh connections: the exit lookup and, when configured, the DNS
// probe side by side. Never fails; a cancelled token gives `Cancelled`.
boost::asio::awaitable<ProxyCheck> check_proxy(http::HttpClient& client, proto::ProxyConfig proxy,
                                               LookupSettings settings,
                                               std::optional<core::async::CancellationToken> cancel = std::nullopt);

struct BatchProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  std::size_t alive = 0;
  std::size_t dead = 0;
};

struct BatchOptions {
  std::size_t concurrency = kDefaultConcurrency;  // 0 is taken as 1
  // Called after each finished test (also for the copies of one proxy given several times),
  // from the task that finished it; calls do not overlap.
  std::function<void(const BatchProgress&)> on_progress;
  std::optional<core::async::CancellationToken> cancel;
};

// One result per proxy, in input order. A proxy given several times (same scheme, host, port and
// credentials) is tested once. After a cancel the tests not yet begun give `Cancelled`.
boost::asio::awaitable<std::vector<ProxyCheck>> check_proxies(std::shared_ptr<http::HttpClient> client,
                                                              std::vector<proto::ProxyConfig> proxies,
                                                              LookupSettings settings, BatchOptions options = {});

struct FailureGroup {
  ProxyFailure::Kind kind = ProxyFailure::Kind::Failed;
  std::size_t count = 0;
  std::string example;  // the message of the first proxy that failed so
};

struct BatchSummary {
  std::size_t total = 0;
  std::size_t alive = 0;
  std::size_t dead = 0;
  std::vector<FailureGroup> failures;  // dead ones by reason, most frequent first

  // "3 proxies tested: 1 alive, 2 dead (1 unreachable, 1 auth_rejected)".
  std::string text() const;
};

BatchSummary summarize(const std::vector<ProxyCheck>& checks);

}  // namespace brindlecrest::app::proxy
