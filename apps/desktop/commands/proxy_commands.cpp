// Proxy tests and the saved proxy library: the store's part is the library service's, run on
// the blocking pool; the tests run on the shared HTTP client in between. A test of many emits
// its progress and, at the end, a summary of what failed and why.

#include "desktop/commands/proxy_commands.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/proxy/proxy_check.hpp"
#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "desktop/commands/helpers.hpp"
#include "desktop/commands/state_services.hpp"
#include "desktop/dto/proxy_records.hpp"
#include "desktop/dto/telemetry_records.hpp"
#include "desktop/services/proxy_library.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/state/app_state.hpp"

namespace brindlecrest::desktop::commands {

namespace {

namespace dto = desktop::dto;
namespace proxy = app::proxy;
using Clock = std::chrono::steady_clock;
using Prepared = core::Result<proto::ProxyConfig, services::ProxyTestRefusal>;

constexpr std::string_view kTarget = "brindlecrest::proxy";
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

services::ProxyLibrary library_of(const ipc::CommandContext& ctx) {
  return services::ProxyLibrary({.db = ctx.state->database, .begin_action = gate_of(ctx.state)});
}

// The proxies as they will be tested: checked, a masked password replaced by the stored one.
CommandResult<std::vector<Prepared>> prepare(const storage::Database& db, const std::vector<dto::ProxyConfigDto>& given) {
  services::StoredPasswords passwords;
  if (std::any_of(given.begin(), given.end(), [](const auto& p) { return p.password_is_mask(); })) {
    auto read = services::StoredPasswords::read(db);
    if (!read) return core::Err(std::move(read).error());
    passwords = std::move(read).value();
  }
  std::vector<Prepared> out;
  out.reserve(given.size());
  for (const auto& p : given) out.push_back(services::proxy_to_test(p, passwords));
  return out;
}

std::vector<Prepared> prepare_saved(const std::vector<storage::SavedProxyRecord>& rows) {
  std::vector<Prepared> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.proxy);
  return out;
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
// answers one result per entry in order. Progress goes out at most every 100 ms and once at
// the end; a shutdown lets no new test begin.
Task<std::vector<dto::ProxyTestResult>> run_batch(const ipc::CommandContext& ctx, std::vector<Prepared> prepared) {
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
  Application* app = ctx.app;
  core::async::CancellationToken stop;
  proxy::BatchOptions options;
  options.concurrency = proxy::concurrency_from_environment();
  options.cancel = stop;
  options.on_progress = [app, batch_id, refused, total = prepared.size(), state = ctx.state, stop,
                         last = Clock::time_point{}](const proxy::BatchProgress& p) mutable {
    if (state->shutting_down.load()) stop.cancel();
    if (app == nullptr) return;
    const auto now = Clock::now();
    if (p.done != p.total && now - last < kProgressEvery) return;
    last = now;
    app->emit(dto::kProxyTestProgress,
              core::json::write_text(dto::ProxyTestProgressEvent{batch_id, count32(refused + p.done), count32(total),
                                                                 count32(p.alive), count32(refused + p.dead)}));
  };
  auto settings = proxy::LookupSettings::from_environment();
  auto tested = co_await proxy::check_proxies(ctx.state->http_client, std::move(to_test), std::move(settings),
                                              std::move(options));
  for (std::size_t i = 0; i < positions.size() && i < tested.size(); ++i) checks[positions[i]] = std::move(tested[i]);

  const auto summary = proxy::summarize(checks);
  core::log::info(kTarget, "Proxy test finished",
                  {{"batch_id", batch_id},
                   {"total", std::uint64_t{summary.total}},
                   {"alive", std::uint64_t{summary.alive}},
                   {"dead", std::uint64_t{summary.dead}},
                   {"summary", summary.text()}});
  if (app != nullptr)
    app->emit(dto::kProxyTestSummary, core::json::write_text(summary_event(batch_id, summary, Clock::now() - started)));
  std::vector<dto::ProxyTestResult> out;
  out.reserve(checks.size());
  for (const auto& c : checks) out.push_back(services::test_result_of(c));
  co_return out;
}

struct TestProxy {
  static constexpr std::string_view name = "test_proxy";
  static constexpr std::array<std::string_view, 1> keys = {"proxy"};
  using Args = std::tuple<dto::ProxyConfigDto>;
  using Reply = dto::ProxyTestResult;
  static Task<Reply> run(const ipc::CommandContext& ctx, dto::ProxyConfigDto given) {
    auto work = on_blocking_pool([db = ctx.state->database, given = std::move(given)] {
      return prepare(db, std::vector<dto::ProxyConfigDto>{given});
    });
    auto prepared = co_await std::move(work);
    if (!prepared) co_return core::Err(std::move(prepared).error());
    proxy::ProxyCheck check;
    std::string protocol = "other";
    if (auto& one = prepared->front(); !one) {
      check = proxy::invalid_check(one.error().display());
    } else {
      protocol = one->scheme == proto::kProxySocks5 ? "socks5" : one->scheme == proto::kProxyHttps ? "https" : "http";
      auto settings = proxy::LookupSettings::from_environment();
      check = co_await proxy::check_proxy(*ctx.state->http_client, std::move(one).value(), std::move(settings));
    }
    const dto::TelemetryEvent event{dto::TelemetryEvent::ProxyTested{
        check.alive ? dto::Outcome::Succeeded : dto::Outcome::Failed, dto::proxy_kind_from_protocol(protocol)}};
    auto recorded = on_blocking_pool([telemetry = ctx.state->telemetry, event]() -> CommandResult<void> {
      if (telemetry) telemetry->record(event);
      return core::Ok;
    });
    (void)co_await std::move(recorded);
    co_return services::test_result_of(check);
  }
};

struct BatchTestProxies {
  static constexpr std::string_view name = "batch_test_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"proxies"};
  using Args = std::tuple<std::vector<dto::ProxyConfigDto>>;
  using Reply = std::vector<dto::ProxyTestResult>;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::vector<dto::ProxyConfigDto> given) {
    if (auto size = check_proxy_batch_size(given.size()); !size) co_return core::Err(std::move(size).error());
    auto work = on_blocking_pool([db = ctx.state->database, given = std::move(given)] { return prepare(db, given); });
    auto prepared = co_await std::move(work);
    if (!prepared) co_return core::Err(std::move(prepared).error());
    co_return co_await run_batch(ctx, std::move(prepared).value());
  }
};

struct ListSavedProxies {
  static constexpr std::string_view name = "list_saved_proxies";
  static constexpr std::array<std::string_view, 0> keys = {};
  using Args = std::tuple<>;
  using Reply = std::vector<dto::SavedProxyDto>;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx) {
    auto library = library_of(ctx);
    return library.list();
  }
};

struct SaveProxies {
  static constexpr std::string_view name = "save_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"entries"};
  using Args = std::tuple<std::vector<dto::SaveProxyInput>>;
  using Reply = dto::SaveProxiesResultDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::vector<dto::SaveProxyInput> entries) {
    auto library = library_of(ctx);
    return library.save(entries);
  }
};

struct UpdateSavedProxy {
  static constexpr std::string_view name = "update_saved_proxy";
  static constexpr std::array<std::string_view, 3> keys = {"id", "proxy", "label"};
  using Args = std::tuple<std::string, dto::ProxyConfigDto, std::optional<std::string>>;
  using Reply = dto::SavedProxyDto;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::string id, dto::ProxyConfigDto given,
                         std::optional<std::string> label) {
    auto library = library_of(ctx);
    return library.update(id, given, label);
  }
};

struct DeleteSavedProxies {
  static constexpr std::string_view name = "delete_saved_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"ids"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::uint32_t;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::vector<std::string> ids) {
    auto library = library_of(ctx);
    return library.remove(ids);
  }
};

struct TestSavedProxies {
  static constexpr std::string_view name = "test_saved_proxies";
  static constexpr std::array<std::string_view, 1> keys = {"ids"};
  using Args = std::tuple<std::vector<std::string>>;
  using Reply = std::vector<dto::SavedProxyDto>;
  static Task<Reply> run(const ipc::CommandContext& ctx, std::vector<std::string> ids) {
    auto library = library_of(ctx);
    auto listed = on_blocking_pool([library, ids = std::move(ids)] { return library.entries_to_test(ids); });
    auto entries = co_await std::move(listed);
    if (!entries) co_return core::Err(std::move(entries).error());
    auto results = co_await run_batch(ctx, prepare_saved(*entries));
    if (!results) co_return core::Err(std::move(results).error());
    auto kept = on_blocking_pool([library, entries = std::move(entries).value(), results = std::move(results).value()] {
      return library.record_tests(entries, results);
    });
    co_return co_await std::move(kept);
  }
};

struct AssignSavedProxy {
  static constexpr std::string_view name = "assign_saved_proxy";
  static constexpr std::array<std::string_view, 2> keys = {"proxyId", "profileIds"};
  using Args = std::tuple<std::string, std::vector<std::string>>;
  using Reply = std::uint32_t;
  static constexpr ipc::Mode mode = ipc::Mode::Blocking;
  static ipc::CommandResult<Reply> run(const ipc::CommandContext& ctx, std::string proxy_id, std::vector<std::string> profile_ids) {
    auto library = library_of(ctx);
    return library.assign(proxy_id, profile_ids);
  }
};

}  // namespace

constexpr ipc::CommandEntry kTestProxy = ipc::command_entry<TestProxy>();
constexpr ipc::CommandEntry kBatchTestProxies = ipc::command_entry<BatchTestProxies>();
constexpr ipc::CommandEntry kListSavedProxies = ipc::command_entry<ListSavedProxies>();
constexpr ipc::CommandEntry kSaveProxies = ipc::command_entry<SaveProxies>();
constexpr ipc::CommandEntry kUpdateSavedProxy = ipc::command_entry<UpdateSavedProxy>();
constexpr ipc::CommandEntry kDeleteSavedProxies = ipc::command_entry<DeleteSavedProxies>();
constexpr ipc::CommandEntry kTestSavedProxies = ipc::command_entry<TestSavedProxies>();
constexpr ipc::CommandEntry kAssignSavedProxy = ipc::command_entry<AssignSavedProxy>();

}  // namespace brindlecrest::desktop::commands
