#include "browser/launch/browser_registry.hpp"

#include <functional>
#include <limits>

#include "browser/launch/log_targets.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "storage/pool.hpp"
#include "storage/sql_util.hpp"
#include "storage/sqlite.hpp"

namespace brindlecrest::browser::launch {
namespace json = core::json;
using storage::Result;

namespace {

constexpr std::string_view kGetEndpoints = "SELECT value_json FROM app_settings WHERE key = ?1";
constexpr std::string_view kPutEndpoints =
    "INSERT INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at";

std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}

std::optional<BrowserEndpoint> parse_endpoint(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto port = v.get_u64("debug_port");
  const auto started = v.get_u64("started_at");
  if (!port || *port > 65535 || !started) return std::nullopt;
  BrowserEndpoint e{static_cast<std::uint16_t>(*port), std::nullopt, *started, std::nullopt};
  if (const auto* pid = v.find("pid"); pid && !pid->is_null()) {
    const auto n = pid->as_u64();
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    e.pid = static_cast<std::uint32_t>(*n);
  }
  if (const auto* driver = v.find("driver"); driver && !driver->is_null()) {
    if (!driver->is_string()) return std::nullopt;
    e.driver = driver->string();
  }
  return e;
}

// One read-modify-write of the stored registry. `change` edits the map and says whether it
// must be written back.
template <class Change>
Result<void> update(const storage::Database& db, bool read_first, Change&& change) {
  std::lock_guard lock(registry_lock());
  auto conn = TRY(db.connection());
  auto tx = TRY(storage::lift(storage::Transaction::begin(*conn, storage::Transaction::Kind::Immediate)));
  BrowserEndpoints endpoints;
  if (read_first) {
    auto* get = TRY(storage::lift(conn->cached(kGetEndpoints)));
    auto text = TRY(storage::lift(storage::query_optional(*get, storage::one_text, kRunningBrowserEndpointsKey)));
    if (text) endpoints = browser_endpoints::parse(*text);
  }
  if (!change(endpoints)) return storage::lift(tx.commit());
  const std::string encoded = browser_endpoints::encode(endpoints);
  auto* put = TRY(storage::lift(conn->cached(kPutEndpoints)));
  TRY(storage::lift(storage::execute_with(*put, kRunningBrowserEndpointsKey, encoded, db.unix_now())));
  return storage::lift(tx.commit());
}

}  // namespace

namespace browser_endpoints {

BrowserEndpoints parse(std::string_view text) {
  BrowserEndpoints out;
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return out;
  for (const auto& member : doc->object_members())
    if (auto e = parse_endpoint(member.value)) out.emplace(member.key, std::move(*e));
  return out;
}

std::string encode(const BrowserEndpoints& endpoints) {
  std::string out = "{";
  bool first = true;
  for (const auto& [id, e] : endpoints) {
    if (!first) out += ',';
    first = false;
    json::append_string(out, id);
    out += ":{\"debug_port\":";
    json::append_u64(out, e.debug_port);
    out += ",\"pid\":";
    if (e.pid) json::append_u64(out, *e.pid);
    else out += "null";
    out += ",\"started_at\":";
    json::append_u64(out, e.started_at);
    if (e.driver) {
      out += ",\"driver\":";
      json::append_string(out, *e.driver);
    }
    out += '}';
  }
  out += '}';
  return out;
}

Result<BrowserEndpoints> load(const storage::Database& db) {
  std::lock_guard lock(registry_lock());
  auto text = TRY(db.get_app_setting(kRunningBrowserEndpointsKey));
  return text ? parse(*text) : BrowserEndpoints{};
}

Result<void> save(const storage::Database& db, const BrowserEndpoints& endpoints) {
  return update(db, false, [&](BrowserEndpoints& e) {
    e = endpoints;
    return true;
  });
}

Result<void> publish(const storage::Database& db, std::string_view profile_id, std::uint16_t debug_port,
                     std::optional<std::uint32_t> pid) {
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(db.unix_now(), 0));
  return update(db, true, [&](BrowserEndpoints& e) {
    e.insert_or_assign(std::string(profile_id), BrowserEndpoint{debug_port, pid, now, std::nullopt});
    return true;
  });
}

Result<void> withdraw(const storage::Database& db, std::string_view profile_id) {
  return update(db, true, [&](BrowserEndpoints& e) {
    auto it = e.find(profile_id);
    if (it == e.end()) return false;
    e.erase(it);
    return true;
  });
}

Result<void> clear(const storage::Database& db) {
  return update(db, false, [](BrowserEndpoints& e) {
    e.clear();
    return true;
  });
}

Result<std::optional<BrowserEndpoint>> lookup(const storage::Database& db, std::string_view profile_id) {
  auto all = TRY(load(db));
  auto it = all.find(profile_id);
  if (it == all.end()) return std::optional<BrowserEndpoint>{};
  return std::optional<BrowserEndpoint>(it->second);
}

Result<bool> set_driver(const storage::Database& db, std::string_view profile_id, std::string_view driver) {
  bool found = false;
  TRY(update(db, true, [&](BrowserEndpoints& e) {
    auto it = e.find(profile_id);
    if (it == e.end()) return false;
    it->second.driver = std::string(driver);
    found = true;
    return true;
  }));
  return found;
}

Result<void> clear_driver(const storage::Database& db, std::string_view profile_id) {
  return update(db, true, [&](BrowserEndpoints& e) {
    auto it = e.find(profile_id);
    if (it == e.end() || !it->second.driver) return false;
    it->second.driver.reset();
    return true;
  });
}

}  // namespace browser_endpoints

void DriverGuard::release() {
  if (released_.exchange(true)) return;
  auto r = browser_endpoints::clear_driver(db_, profile_id_);
  if (!r)
    core::log::warn(kRegistryTarget, "Failed to clear the driver of a profile in the registry of running browsers",
                    {{"profile_id", profile_id_}, {"error", r.error().display()}});
}

std::uint64_t RegistryClaims::count(std::string_view profile_id) {
  std::lock_guard lock(mu);
  auto it = counts.find(profile_id);
  return it == counts.end() ? 0 : it->second;
}

RegistryClaim::~RegistryClaim() {
  if (!claims_) return;
  std::lock_guard lock(claims_->mu);
  auto it = claims_->counts.find(profile_id_);
  if (it == claims_->counts.end()) return;
  if (it->second <= 1) claims_->counts.erase(it);
  else --it->second;
}

namespace browser_registry {

void log_update_failure(std::string_view context, const JobOutcome& outcome) {
  if (!outcome) {
    core::log::warn(kRegistryTarget, "The registry of running browsers task failed to join",
                    {{"context", context}, {"error", outcome.error().to_string()}});
    return;
  }
  if (!*outcome)
    core::log::warn(kRegistryTarget, "Failed to update the registry of running browsers",
                    {{"context", context}, {"error", outcome->error().display()}});
}

namespace {

// Runs one stored operation on the blocking pool and logs how it went. The job is built
// outside the coroutine frame so no temporary lambda lives across the suspension.
boost::asio::awaitable<void> run_logged(std::string context, std::function<Result<void>()> job) {
  auto task = core::async::spawn_blocking(std::move(job));
  JobOutcome outcome = co_await task.join();
  log_update_failure(context, outcome);
}

}  // namespace

boost::asio::awaitable<void> publish(storage::Database db, std::string profile_id, std::uint16_t debug_port,
                                     std::optional<std::uint32_t> pid) {
  std::function<Result<void>()> job = [db, profile_id, debug_port, pid] {
    return browser_endpoints::publish(db, profile_id, debug_port, pid);
  };
  return run_logged("publish profile " + profile_id, std::move(job));
}

boost::asio::awaitable<void> withdraw(storage::Database db, std::string profile_id) {
  std::function<Result<void>()> job = [db, profile_id] { return browser_endpoints::withdraw(db, profile_id); };
  return run_logged("withdraw profile " + profile_id, std::move(job));
}

boost::asio::awaitable<void> clear(storage::Database db) {
  std::function<Result<void>()> job = [db] { return browser_endpoints::clear(db); };
  return run_logged("clear", std::move(job));
}

DriverGuard mark_driven(const storage::Database& db, std::string_view profile_id, std::string_view driver) {
  auto r = browser_endpoints::set_driver(db, profile_id, driver);
  if (!r)
    core::log::warn(kRegistryTarget, "Failed to mark the profile as driven in the registry of running browsers",
                    {{"profile_id", profile_id}, {"error", r.error().display()}});
  else if (!*r)
    core::log::debug(kRegistryTarget, "No published browser to mark as driven", {{"profile_id", profile_id}});
  return DriverGuard(db, std::string(profile_id));
}

RegistryClaim claim(const std::shared_ptr<RegistryClaims>& claims, std::string_view profile_id) {
  {
    std::lock_guard lock(claims->mu);
    auto [it, inserted] = claims->counts.try_emplace(std::string(profile_id), 0);
    if (it->second != std::numeric_limits<std::uint64_t>::max()) ++it->second;
  }
  return RegistryClaim(claims, std::string(profile_id));
}

}  // namespace browser_registry

}  // namespace brindlecrest::browser::launch
