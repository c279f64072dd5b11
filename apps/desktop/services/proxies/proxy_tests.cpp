// The proxy library's tests: the store's part on the blocking pool, the tests on the shared
// HTTP client in between.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "app/http/http_client.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/runtime.hpp"
#include "core/crypto.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "desktop/dto/telemetry_records.hpp"
#include "desktop/services/proxies/proxy_library.hpp"

namespace brindlecrest::desktop::services {

namespace {

namespace proxy = app::proxy;
using Clock = std::chrono::steady_clock;
using Prepared = core::Result<proto::ProxyConfig, ProxyTestRefusal>;

constexpr std::string_view kProxyTestsLog = "brindlecrest::proxy";
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// The proxies as they will be tested: checked, a masked password replaced by the stored one.
ServiceResult<std::vector<Prepared>> prepare(const storage::Database& db, const std::vector<dto::ProxyConfigDto>& given) {
  StoredPasswords passwords;
  if (std::any_of(given.begin(), given.end(), [](const auto& p) { return p.password_is_mask(); })) {
    auto read = StoredPasswords::read(db);
    if (!read) return core::Err(std::move(read).error());
    passwords = std::move(read).value();
  }
  std::vector<Prepared> out;
  out.reserve(given.size());
  for (const auto& p : given) out.push_back(proxy_to_test(p, passwords));
  return out;
}

std::vector<Prepared> prepare_saved(const std::vector<storage::SavedProxyRecord>& rows) {
  std::vector<Prepared> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.proxy);
  return out;
}

// `f()` (a ServiceResult) on the blocking pool; a job that never ran is the join error.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> blocking(F f) {
  auto done = co_await core::async::run_blocking(std::move(f));
  if (!done) co_return core::Err(errors::StoreServiceError::of(done.error()));
  co_return std::move(done).value();
}

std::uint32_t count32(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); }

dto::ProxyTestSummaryEvent summary_event(const std::string& batch_id, const proxy::BatchSummary& s,
                                         std::chrono::nanoseconds took) {
  dto::ProxyTestSummaryEvent e;
  e.batch_id = batch_id;
  e.total = count32(s.total);
  e.alive = count32(s.alive);
  e.dead = count32(s.dead);
  for (const auto& f : s.failures)
    e.failures.push_back({std::string(proxy::ProxyFailure{f.kind, {}}.reason()), count32(f.count), f.example});
  e.duration_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  e.summary = s.text();
  return e;
}

// Tests the prepared proxies, those refused counting as done and dead from the start, and
// answers one result per entry in order.
boost::asio::awaitable<std::vector<dto::ProxyTestResult>> run_batch(std::shared_ptr<app::http::HttpClient> http,
                                                                    core::async::CancellationToken stopping,
                                                                    std::vector<Prepared> prepared, EmitEvent emit) {
  const auto started = Clock::now();
  const std::string batch_id = core::random_uuid_v4();
  std::vector<proto::ProxyConfig> to_test;
  std::vector<std::size_t> positions;
  std::vector<proxy::ProxyCheck> checks(prepared.size());
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (prepared[i]) {
      positions.push_back(i);
      to_test.push_back(std::move(prepared[i]).value());
    } else {
      checks[i] = proxy::invalid_check(prepared[i].error().display());
    }
  }
  const std::size_t refused = prepared.size() - to_test.size();
  core::async::CancellationToken stop;
  proxy::BatchOptions options;
  options.concurrency = proxy::concurrency_from_environment();
  options.cancel = stop;
  options.on_progress = [emit, batch_id, refused, total = prepared.size(), stopping, stop,
                         last = Clock::time_point{}](const proxy::BatchProgress& p) mutable {
    if (stopping.is_cancelled()) stop.cancel();
    if (!emit) return;
    const auto now = Clock::now();
    if (p.done != p.total && now - last < kProgressEvery) return;
    last = now;
    emit(dto::kProxyTestProgress,
         core::json::write_text(dto::ProxyTestProgressEvent{batch_id, count32(refused + p.done), count32(total),
                                                            count32(p.alive), count32(refused + p.dead)}));
  };
  auto settings = proxy::LookupSettings::from_environment();
  auto testing = proxy::check_proxies(std::move(http), std::move(to_test), std::move(settings), std::move(options));
  auto tested = co_await std::move(testing);
  for (std::size_t i = 0; i < positions.size() && i < tested.size(); ++i) checks[positions[i]] = std::move(tested[i]);

  const auto summary = proxy::summarize(checks);
  core::log::info(kProxyTestsLog, "Proxy test finished",
                  {{"batch_id", batch_id},
                   {"total", std::uint64_t{summary.total}},
                   {"alive", std::uint64_t{summary.alive}},
                   {"dead", std::uint64_t{summary.dead}},
                   {"summary", summary.text()}});
  if (emit) emit(dto::kProxyTestSummary, core::json::write_text(summary_event(batch_id, summary, Clock::now() - started)));
  std::vector<dto::ProxyTestResult> out;
  out.reserve(checks.size());
  for (const auto& c : checks) out.push_back(test_result_of(c));
  co_return out;
}

}  // namespace

boost::asio::awaitable<ServiceResult<dto::ProxyTestResult>> ProxyLibrary::test(dto::ProxyConfigDto given) const {
  auto work = blocking([db = deps_.db, given = std::move(given)] {
    return prepare(db, std::vector<dto::ProxyConfigDto>{given});
  });
  auto prepared = co_await std::move(work);
  if (!prepared) co_return core::Err(std::move(prepared).error());
  proxy::ProxyCheck check;
  std::string protocol = "other";
  if (auto& one = prepared->front(); !one) {
    check = proxy::invalid_check(one.error().display());
  } else if (!deps_.http) {
    co_return core::Err(errors::StoreServiceError::internal("No HTTP client to test the proxy with"));
  } else {
    protocol = one->scheme == proto::kProxySocks5 ? "socks5" : one->scheme == proto::kProxyHttps ? "https" : "http";
    auto settings = proxy::LookupSettings::from_environment();
    auto testing = proxy::check_proxy(*deps_.http, std::move(one).value(), std::move(settings));
    check = co_await std::move(testing);
  }
  const dto::TelemetryEvent event{dto::TelemetryEvent::ProxyTested{
      check.alive ? dto::Outcome::Succeeded : dto::Outcome::Failed, dto::proxy_kind_from_protocol(protocol)}};
  auto recorded = blocking([record = deps_.record_event, event]() -> ServiceResult<void> {
    if (record) record(event);
    return core::Ok;
  });
  (void)co_await std::move(recorded);
  co_return test_result_of(check);
}

boost::asio::awaitable<ServiceResult<std::vector<dto::ProxyTestResult>>> ProxyLibrary::test_all(
    std::vector<dto::ProxyConfigDto> given, EmitEvent emit) const {
  auto work = blocking([db = deps_.db, given = std::move(given)] { return prepare(db, given); });
  auto prepared = co_await std::move(work);
  if (!prepared) co_return core::Err(std::move(prepared).error());
  auto testing = run_batch(deps_.http, deps_.stopping, std::move(prepared).value(), std::move(emit));
  co_return co_await std::move(testing);
}

boost::asio::awaitable<ServiceResult<std::vector<dto::SavedProxyDto>>> ProxyLibrary::test_saved(
    std::vector<std::string> ids, EmitEvent emit) const {
  auto listed = blocking([library = *this, ids = std::move(ids)] { return library.entries_to_test(ids); });
  auto entries = co_await std::move(listed);
  if (!entries) co_return core::Err(std::move(entries).error());
  auto testing = run_batch(deps_.http, deps_.stopping, prepare_saved(*entries), std::move(emit));
  auto results = co_await std::move(testing);
  auto kept = blocking([library = *this, entries = std::move(entries).value(), results = std::move(results)] {
    return library.record_tests(entries, results);
  });
  co_return co_await std::move(kept);
}

}  // namespace brindlecrest::desktop::services
