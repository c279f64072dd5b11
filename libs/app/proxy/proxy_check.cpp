#include "app/proxy/proxy_check.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/async/join_all.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::proxy {

namespace {

using Clock = std::chrono::steady_clock;

struct TimedExit {
  core::Result<ExitInfo, ProxyFailure> exit;
  std::uint64_t ms = 0;
};

boost::asio::awaitable<TimedExit> timed_lookup(http::HttpClient& client, proto::ProxyConfig proxy,
                                               LookupSettings settings,
                                               std::optional<core::async::CancellationToken> cancel) {
  const auto started = Clock::now();
  auto exit = co_await lookup_exit(client, std::move(proxy), std::move(settings), std::move(cancel));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  co_return TimedExit{std::move(exit), static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0))};
}

ProxyCheck check_of(TimedExit timed, std::optional<ResolverInfo> resolver) {
  ProxyCheck out;
  out.resolver = std::move(resolver);
  if (timed.exit) {
    out.alive = true;
    out.latency_ms = timed.ms;
    out.exit = std::move(timed.exit).value();
    return out;
  }
  ProxyFailure failure = std::move(timed.exit).error();
  out.alive = failure.proxy_worked();
  if (out.alive) out.latency_ms = timed.ms;
  else out.resolver.reset();
  out.failure = std::move(failure);
  return out;
}

// Two entries are the same test when they would open the same road.
std::string identity_of(const proto::ProxyConfig& p) {
  std::string key = std::to_string(p.scheme);
  const std::string parts[] = {core::ascii_lower(core::trim_white_space(p.host)), std::to_string(p.port), p.username,
                               p.password};
  for (const auto& part : parts) {
    key += '\n';
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  return key;
}

struct Batch {
  std::shared_ptr<http::HttpClient> client;
  LookupSettings settings;
  BatchOptions options;
  std::vector<proto::ProxyConfig> distinct;
  std::vector<std::vector<std::size_t>> copies;  // distinct entry -> its input positions

  std::mutex mu;
  std::size_t next = 0;
  BatchProgress progress;
  std::vector<ProxyCheck> results;

  void record(std::size_t which, ProxyCheck check) {
    std::lock_guard lock(mu);
    for (std::size_t at : copies[which]) {
      results[at] = check;
      ++progress.done;
      ++(check.alive ? progress.alive : progress.dead);
      if (options.on_progress) options.on_progress(progress);
    }
  }
};

ProxyCheck cancelled_check() {
  ProxyCheck out;
  out.failure = ProxyFailure{ProxyFailure::Kind::Cancelled, "The proxy test was cancelled"};
  return out;
}

// One of the batch's workers: takes the next untested entry until none is left.
boost::asio::awaitable<int> work_through(std::shared_ptr<Batch> batch) {
  for (;;) {
    std::size_t which = 0;
    {
      std::lock_guard lock(batch->mu);
      if (batch->next >= batch->distinct.size()) co_return 0;
      which = batch->next++;
    }
    if (batch->options.cancel && batch->options.cancel->is_cancelled()) {
      batch->record(which, cancelled_check());
      continue;
    }
    auto check = co_await check_proxy(*batch->client, batch->distinct[which], batch->settings, batch->options.cancel);
    batch->record(which, std::move(check));
  }
}

}  // namespace

std::size_t concurrency_from_environment() {
  const char* v = std::getenv(std::string(kConcurrencyEnv).c_str());
  if (v == nullptr) return kDefaultConcurrency;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || n < 1 || n > 256) return kDefaultConcurrency;
  return static_cast<std::size_t>(n);
}

ProxyCheck invalid_check(std::string message) {
  ProxyCheck out;
  out.failure = ProxyFailure{ProxyFailure::Kind::Invalid, std::move(message)};
  return out;
}

boost::asio::awaitable<ProxyCheck> check_proxy(http::HttpClient& client, proto::ProxyConfig proxy,
                                               LookupSettings settings,
                                               std::optional<core::async::CancellationToken> cancel) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (settings.dns_probe_url.empty()) {
    auto timed = co_await timed_lookup(client, std::move(proxy), std::move(settings), std::move(cancel));
    co_return check_of(std::move(timed), std::nullopt);
  }
  auto both = co_await (timed_lookup(client, proxy, settings, cancel) && probe_resolver(client, proxy, settings, cancel));
  co_return check_of(std::move(std::get<0>(both)), std::move(std::get<1>(both)));
}

boost::asio::awaitable<std::vector<ProxyCheck>> check_proxies(std::shared_ptr<http::HttpClient> client,
                                                              std::vector<proto::ProxyConfig> proxies,
                                                              LookupSettings settings, BatchOptions options) {
  auto batch = std::make_shared<Batch>();
  batch->client = std::move(client);
  batch->settings = std::move(settings);
  batch->options = std::move(options);
  batch->results.resize(proxies.size());
  batch->progress.total = proxies.size();
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < proxies.size(); ++i) {
    auto [it, fresh] = seen.try_emplace(identity_of(proxies[i]), batch->distinct.size());
    if (fresh) {
      batch->distinct.push_back(std::move(proxies[i]));
      batch->copies.emplace_back();
    }
    batch->copies[it->second].push_back(i);
  }
  const std::size_t workers = std::min(std::max<std::size_t>(batch->options.concurrency, 1), batch->distinct.size());
  std::vector<boost::asio::awaitable<int>> work;
  work.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) work.push_back(work_through(batch));
  (void)co_await core::async::join_all(std::move(work));
  std::lock_guard lock(batch->mu);
  co_return std::move(batch->results);
}

BatchSummary summarize(const std::vector<ProxyCheck>& checks) {
  BatchSummary out;
  out.total = checks.size();
  for (const auto& c : checks) {
    if (c.alive) {
      ++out.alive;
      continue;
    }
    ++out.dead;
    const ProxyFailure failure = c.failure.value_or(ProxyFailure{});
    auto group = std::find_if(out.failures.begin(), out.failures.end(),
                              [&](const FailureGroup& g) { return g.kind == failure.kind; });
    if (group == out.failures.end()) out.failures.push_back({failure.kind, 1, failure.message});
    else ++group->count;
  }
  std::stable_sort(out.failures.begin(), out.failures.end(),
                   [](const FailureGroup& a, const FailureGroup& b) { return a.count > b.count; });
  return out;
}

std::string BatchSummary::text() const {
  std::string out = std::to_string(total) + (total == 1 ? " proxy" : " proxies") + " tested: " +
                    std::to_string(alive) + " alive, " + std::to_string(dead) + " dead";
  if (failures.empty()) return out;
  out += " (";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(failures[i].count) + " " + std::string(ProxyFailure{failures[i].kind, {}}.reason());
  }
  return out + ")";
}

}  // namespace brindlecrest::app::proxy
