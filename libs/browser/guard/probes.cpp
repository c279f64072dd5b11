#include "browser/guard/probes.hpp"

#include <atomic>
#include <cmath>

#include "browser/cdp/json_support.hpp"
#include "browser/cdp/page.hpp"
#include "browser/guard/spawn_util.hpp"
#include "core/async/task.hpp"
#include "core/async/waiter.hpp"
#include "core/log/log.hpp"

#include <boost/asio/this_coro.hpp>

namespace brindlecrest::browser::guard {

namespace log = core::log;
namespace async = core::async;

namespace {

const char* kDeviceValuesExpression =
    "(() => { const r = { memory: navigator.deviceMemory, concurrency: navigator.hardwareConcurrency, ratio: "
    "devicePixelRatio }; try { const gl = "
    "document.createElement('canvas').getContext('webgl'); const info = gl && "
    "gl.getExtension('WEBGL_debug_renderer_info'); if (info) { r.glVendor = "
    "gl.getParameter(info.UNMASKED_VENDOR_WEBGL); r.glRenderer = gl.getParameter(info.UNMASKED_RENDERER_WEBGL); } "
    "} catch (_) {} return r; })()";

const Json* result_value(const Json& reply) {
  const Json* result = reply.find("result");
  return result ? result->find("value") : nullptr;
}

Json target_params(std::string_view key, const std::string& id) {
  Json p = Json::empty_object();
  p.set(std::string(key), id);
  return p;
}

// Opens a hidden target at `url`; gives its id, or none when it could not be created.
boost::asio::awaitable<core::Result<std::optional<std::string>, BrowserError>> create_hidden(
    const std::shared_ptr<CdpClient>& client, std::string url, cdp::Clock::duration timeout) {
  Json p = Json::empty_object();
  p.set("url", std::move(url));
  p.set("hidden", true);
  auto r = co_await client->send_with_timeout("Target.createTarget", std::move(p), timeout);
  if (!r) co_return core::Err(r.error());
  const std::string* id = cdp::string_of(r->find("targetId"));
  co_return id ? std::optional<std::string>(*id) : std::nullopt;
}

boost::asio::awaitable<std::shared_ptr<CdpClient>> attach_session(const std::shared_ptr<CdpClient>& client,
                                                                  const std::string& target_id,
                                                                  cdp::Clock::duration timeout) {
  Json p = target_params("targetId", target_id);
  p.set("flatten", true);
  auto r = co_await client->send_with_timeout("Target.attachToTarget", std::move(p), timeout);
  if (!r) co_return nullptr;
  const std::string* session = cdp::string_of(r->find("sessionId"));
  if (session == nullptr) co_return nullptr;
  co_return client->with_session(*session);
}

Json evaluate_params(std::string expression, bool await_promise) {
  Json p = Json::empty_object();
  p.set("expression", std::move(expression));
  p.set("returnByValue", true);
  if (await_promise) p.set("awaitPromise", true);
  return p;
}

}  // namespace

std::optional<launch::ClientHintsValues> read_client_hints(const Json& probe) {
  if (auto v = launch::parse_client_hints_probe(probe)) return v;
  const std::string* platform = cdp::string_of(probe.find("platform"));
  const std::string* version = cdp::string_of(probe.find("platformVersion"));
  const std::string* arch = cdp::string_of(probe.find("architecture"));
  if (platform == nullptr || *platform != "Linux" || version == nullptr || !version->empty() || arch == nullptr ||
      arch->empty()) {
    return std::nullopt;
  }
  launch::ClientHintsValues v;
  v.architecture = *arch;
  if (const std::string* s = cdp::string_of(probe.find("bitness"))) v.bitness = *s;
  if (const std::string* s = cdp::string_of(probe.find("model"))) v.model = *s;
  if (const Json* w = probe.find("wow64")) v.wow64 = w->as_bool().value_or(false);
  return v;
}

std::optional<Json> primary_screen_info(const Json& reply) {
  auto screens = cdp::array_of(reply.find("screenInfos"));
  if (!screens || screens->empty()) return std::nullopt;
  for (const auto& s : *screens) {
    const Json* primary = s.find("isPrimary");
    if (primary != nullptr && primary->as_bool() == true) return s;
  }
  return (*screens)[0];
}

std::optional<Json> geolocation_override(bool valid, double latitude, double longitude) {
  if (!valid) return std::nullopt;
  Json o = Json::empty_object();
  o.set("latitude", latitude);
  o.set("longitude", longitude);
  o.set("accuracy", 5000.0);
  return o;
}

namespace {

std::optional<Json> override_of(const Json* lat, const Json* lon) {
  if (lat == nullptr || lon == nullptr || !lat->is_number() || !lon->is_number()) return std::nullopt;
  const double la = *lat->as_f64();
  const double lo = *lon->as_f64();
  return geolocation_override(std::fabs(la) <= 90.0 && std::fabs(lo) <= 180.0, la, lo);
}

}  // namespace

std::optional<Json> geolocation_from_answer(const Json& answer) {
  const Json* success = answer.find("success");
  if (success == nullptr || success->as_bool() != true) return std::nullopt;
  return override_of(answer.find("latitude"), answer.find("longitude"));
}

namespace {

boost::asio::awaitable<std::optional<Json>> look_up_exit_geolocation(const std::shared_ptr<CdpClient>& client,
                                                                     const ProbeOptions& options) {
  auto created = co_await create_hidden(client, "about:blank", options.command_timeout);
  if (!created || !*created) co_return std::nullopt;
  const std::string target_id = **created;
  std::optional<Json> decision;
  if (auto session = co_await attach_session(client, target_id, options.command_timeout)) {
    std::string expr = "fetch(";
    core::json::append_string(expr, options.geo_lookup_url);
    expr +=
        ", { credentials: 'omit', cache: 'no-store' }).then(r => r.json()).then(j => j.success ? { latitude: "
        "j.latitude, longitude: j.longitude } : null)";
    auto r = co_await session->send_with_timeout("Runtime.evaluate", evaluate_params(std::move(expr), true),
                                                 options.command_timeout);
    if (r) {
      const Json* value = result_value(*r);
      if (value != nullptr) decision = override_of(value->find("latitude"), value->find("longitude"));
    }
  }
  auto closed = co_await client->send_with_timeout("Target.closeTarget", target_params("targetId", target_id),
                                                   options.command_timeout);
  (void)closed;
  co_return decision;
}

}  // namespace

boost::asio::awaitable<std::optional<Json>> probe_exit_geolocation(std::shared_ptr<CdpClient> client,
                                                                   KnownGeolocation known, ProbeOptions options) {
  if (known) co_return *known;
  if (options.exit_position) co_return co_await options.exit_position();
  if (!options.shared_lookup) co_return co_await look_up_exit_geolocation(client, options);
  auto shared = options.shared_lookup;
  co_return co_await shared->decide(options.exit_key, [&]() { return look_up_exit_geolocation(client, options); });
}

boost::asio::awaitable<NativeClientHints> probe_native_client_hints(std::shared_ptr<CdpClient> client,
                                                                    ProbeOptions options) {
  NativeClientHints hints;
  // Opened blank and only then sent to the version page, whose answer comes once the version
  // page has its own process: a page opened straight at it moves there while it is already
  // attached, and a question asked meanwhile is answered by the blank page (without the values)
  // or, asked as it moves, not at all.
  auto created = co_await create_hidden(client, "about:blank", options.command_timeout);
  if (!created) {
    log::debug(kGuardLogTarget, "Could not open the native Client Hints probe", {{"error", created.error().display()}});
    co_return hints;
  }
  if (!*created) co_return hints;
  const std::string target_id = **created;
  auto session = co_await attach_session(client, target_id, options.command_timeout);
  if (session) {
    Json to = Json::empty_object();
    to.set("url", "chrome://version/");
    auto navigated = co_await session->send_with_timeout("Page.navigate", std::move(to), options.command_timeout);
    const std::string* failed = navigated ? cdp::string_of(navigated->find("errorText")) : nullptr;
    if (!navigated || (failed != nullptr && !failed->empty())) {
      log::debug(kGuardLogTarget, "Could not open the native Client Hints probe",
                 {{"error", navigated ? *failed : navigated.error().display()}});
      session.reset();
    }
  }
  if (session) {
    const auto deadline = cdp::Clock::now() + options.hints_window;
    for (;;) {
      auto r = co_await session->send_with_timeout("Runtime.evaluate", evaluate_params(kHighEntropyExpression, true),
                                                   options.command_timeout);
      bool answered = false;
      if (r) {
        const Json* value = result_value(*r);
        if (value != nullptr && value->is_object()) {
          hints.client_hints = read_client_hints(*value);
          // The browser's answer does not change on asking again: a refused one is final. (With a
          // user agent on the command line the architecture comes back empty.)
          answered = true;
        }
      }
      if (answered || cdp::Clock::now() >= deadline) break;
      co_await async::sleep_for(options.hints_retry);
    }
    auto r = co_await session->send_with_timeout("Runtime.evaluate", evaluate_params(kDeviceValuesExpression, false),
                                                 options.command_timeout);
    if (r) {
      if (const Json* value = result_value(*r)) {
        if (const Json* m = value->find("memory"); m && m->is_number()) hints.memory = m->as_f64();
        if (const Json* c = value->find("concurrency"); c && c->is_number()) hints.concurrency = c->as_f64();
        if (const Json* q = value->find("ratio"); q && q->is_number()) hints.ratio = q->as_f64();
      }
      hints.gl_vendor = cdp::evaluate_value(&*r, "glVendor");
      hints.gl_renderer = cdp::evaluate_value(&*r, "glRenderer");
    }
  }
  auto closed = co_await client->send_with_timeout("Target.closeTarget", target_params("targetId", target_id),
                                                   options.command_timeout);
  if (!closed) {
    log::warn(kGuardLogTarget, "Could not close the native Client Hints probe target",
              {{"error", closed.error().display()}});
  }
  co_return hints;
}

namespace {

bool measured(const NativeClientHints& h) {
  return h.client_hints || h.memory || h.concurrency || h.ratio || h.gl_vendor || h.gl_renderer;
}

boost::asio::awaitable<NativeClientHints> probe_and_keep(std::mutex& mu,
                                                         std::map<std::string, NativeClientHints>& known,
                                                         std::string key, NativeHintsCache::Probe probe) {
  {
    std::lock_guard lock(mu);
    if (auto it = known.find(key); it != known.end()) co_return it->second;
  }
  NativeClientHints hints = co_await probe();
  if (measured(hints)) {
    std::lock_guard lock(mu);
    known.insert_or_assign(std::move(key), hints);
  }
  co_return hints;
}

boost::asio::awaitable<NativeClientHints> native_client_hints(std::shared_ptr<CdpClient> client, ProbeOptions options) {
  if (!options.native_hints_cache) co_return co_await probe_native_client_hints(std::move(client), options);
  auto cache = options.native_hints_cache;
  const std::string key = options.build_key;
  NativeHintsCache::Probe probe = [client = std::move(client), options = std::move(options)] {
    return probe_native_client_hints(client, options);
  };
  co_return co_await cache->get(key, std::move(probe));
}

}  // namespace

boost::asio::awaitable<NativeClientHints> NativeHintsCache::get(std::string key, Probe probe) {
  if (key.empty()) co_return co_await probe();
  {
    std::lock_guard lock(mu_);
    if (auto it = known_.find(key); it != known_.end()) co_return it->second;
  }
  // Looked up again inside the shared run: a run may have ended between this look and that one.
  Probe keep_or_probe = [this, key, probe = std::move(probe)]() -> boost::asio::awaitable<NativeClientHints> {
    return probe_and_keep(mu_, known_, key, probe);
  };
  co_return co_await running_.decide(key, std::move(keep_or_probe));
}

namespace {

template <class T>
boost::asio::awaitable<T> timed(boost::asio::awaitable<T> probe, cdp::Clock::time_point from,
                                std::shared_ptr<std::atomic<std::uint64_t>> ms) {
  T out = co_await std::move(probe);
  ms->store(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(cdp::Clock::now() - from).count()));
  co_return out;
}

}  // namespace

boost::asio::awaitable<EnvironmentProbe> probe_environment(std::shared_ptr<CdpClient> client, KnownGeolocation known,
                                                           ProbeOptions options) {
  auto ex = co_await boost::asio::this_coro::executor;
  const auto started = cdp::Clock::now();
  // Only a lookup outside the browser may outlast the probe: one from a hidden page must end
  // before the automatic attachment would pause that page.
  const bool may_outlast = !known && options.exit_position;
  auto geo_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto hints_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto geo = detail::spawn_task(ex, timed(probe_exit_geolocation(client, std::move(known), options), started, geo_ms));
  auto hints = detail::spawn_task(ex, timed(native_client_hints(client, options), started, hints_ms));
  detail::AbortOnExit<std::optional<Json>> abort_json{{&geo}};
  detail::AbortOnExit<NativeClientHints> abort_hints{{&hints}};
  EnvironmentProbe out;
  if (auto r = co_await hints.join()) out.native_hints = std::move(*r);
  if (may_outlast && !geo.is_finished()) {
    abort_json.tasks.clear();
    out.position_pending.emplace(std::move(geo));
  } else if (auto r = co_await geo.join()) {
    out.geolocation = std::move(*r);
  }
  out.hints_ms = hints_ms->load();
  out.position_ms = geo_ms->load();
  co_return out;
}

}  // namespace brindlecrest::browser::guard
