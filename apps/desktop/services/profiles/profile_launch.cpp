#include "desktop/services/profiles/profile_runtime_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "app/browser_registry.hpp"
#include "app/http/http_client.hpp"
#include "app/proxy/exit_languages.hpp"
#include "app/proxy/exit_lookup.hpp"
#include "app/proxy/ip_change.hpp"
#include "browser/cdp/page.hpp"
#include "core/async/runtime.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/errors/texts.hpp"
#include "desktop/ipc/events.hpp"
#include "desktop/services/profiles/launch_rules.hpp"
#include "desktop/services/profiles/light_worker.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "grid/process_manager.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::services {

namespace {

constexpr std::uint32_t kPageAttempts = 20;
// A proxy that does not answer the lookup holds the launch back no longer than this.
constexpr std::chrono::milliseconds kExitLookupLimit{5000};
// As long as the guard would give a page fetching the position.
constexpr std::chrono::milliseconds kExitPositionLimit{5000};

// Removes the launch's starting mark, with its cancellation, on every path.
struct StartingMark {
  std::shared_ptr<ProfileRuntime> profiles;
  std::string profile_id;
  ~StartingMark() { profiles->end_start(profile_id); }
};

// What the start matches to the proxy's exit: the time zone and the country. A stored zone
// override stands for the exit's place, with the proxy's stored country, and nothing is looked up;
// otherwise the one lookup gives both (a zone only when it is a zone name).
struct ExitMatch {
  std::optional<std::string> timezone;
  std::string country_code;
};

boost::asio::awaitable<ExitMatch> match_exit(app::http::HttpClient& client, proto::ProxyConfig proxy) {
  ExitMatch match;
  if (is_iana_timezone(proxy.timezone_override)) {
    match.timezone = std::string(core::trim_white_space(proxy.timezone_override));
    match.country_code = proxy.geo_country;
    co_return match;
  }
  auto settings = app::proxy::LookupSettings::from_environment();
  settings.timeout = std::min(settings.timeout, kExitLookupLimit);
  auto exit = co_await app::proxy::lookup_exit(client, std::move(proxy), std::move(settings));
  if (!exit) {
    core::log::warn(kRuntimeTarget, "Exit address time-zone lookup failed", {{"error", exit.error().message}});
    co_return match;
  }
  if (is_iana_timezone(exit->timezone)) match.timezone = std::string(core::trim_white_space(exit->timezone));
  match.country_code = exit->country_code;
  co_return match;
}

// The identity a start presents in either mode: in the exit's time zone, and with the languages
// of the exit's country where its user never chose them, as the proxy check tells.
boost::asio::awaitable<void> match_identity_to_exit(app::http::HttpClient& client, const std::string& profile_id,
                                                    proto::ProxyConfig proxy, proto::FingerprintConfig& identity) {
  auto match = co_await match_exit(client, std::move(proxy));
  if (match.timezone) identity.timezone_id = *match.timezone;
  if (app::proxy::apply_exit_languages(identity, match.country_code)) {
    core::log::debug(kRuntimeTarget, "Profile languages follow the exit country",
                     {{"profile_id", profile_id}, {"country", match.country_code}, {"locale", identity.locale}});
  }
}

// The launch's own page connection when the launcher proved none: the page target may still be
// coming up, so it tries longer than a command does.
boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::CdpClient>, browser::BrowserError>>
connect_first_page(std::uint16_t port, std::uint32_t pid, browser::cdp::DiscoveryOptions discovery) {
  auto connecting = browser::cdp::connect_page(port, pid, kPageAttempts, discovery);
  auto target = co_await std::move(connecting);
  if (!target) co_return core::Err(std::move(target).error());
  co_return std::move(target->client);
}

bool has_display() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

errors::ProfileRuntimeError cancelled_error() { return errors::ProfileRuntimeError::cancelled(); }

void emit_running(ipc::EventSink* events, const std::string& profile_id, dto::SessionMode mode) {
  if (events == nullptr) return;
  events->emit(dto::kProfileStatusChanged,
               core::json::write_text(dto::ProfileStatusChangedEvent{
                   profile_id, dto::ProfileStatusChangedEvent::running_in(mode), std::nullopt}));
}

}  // namespace

ProfileRuntimeService::ProfileRuntimeService(ProfileRuntimeDeps deps) : deps_(std::move(deps)) {}

void log_light_response(const std::string& profile_id, const engine::FetchResponse& page) {
  const std::uint64_t status = page.status;
  if (!page.challenge) {
    core::log::info(kRuntimeTarget, "Light worker fetched a page", {{"profile_id", profile_id}, {"status", status}, {"url", page.url}});
    return;
  }
  const std::string_view kind = engine::challenge_kind_name(page.challenge->kind);
  core::log::warn(kRuntimeTarget, "Light worker met a challenge",
                  {{"profile_id", profile_id},
                   {"status", status},
                   {"url", page.url},
                   {"challenge", kind},
                   {"provider", page.challenge->provider}});
}

bool ProfileRuntimeService::light_start_cancelled(const std::string& profile_id) const {
  return deps_.stopping.is_cancelled() || deps_.profiles->start_cancelled(profile_id);
}

// A light worker: a place under max_active_light_workers, the engine's process (shared by all
// light workers) and the first address fetched under the profile's identity. Every refusal
// gives the place back, and the last one out ends the process.
boost::asio::awaitable<core::Result<dto::ActiveSessionInfo, errors::ProfileRuntimeError>> ProfileRuntimeService::start_light(
    ipc::EventSink* events, storage::ProfileRecord profile, std::optional<std::string> custom_url) {
  LightWorkers& workers = *deps_.light_workers;
  const std::string id = profile.id;
  auto admitted = co_await workers.admit(id);
  if (!admitted) co_return core::Err(errors::ProfileRuntimeError{admitted.error()});
  // A new session gets a fresh exit, as a browser's does, and presents the identity a browser
  // on that exit would.
  if (profile.proxy) co_await app::proxy::refresh_exit_before_launch(*deps_.http_client, *profile.proxy, id);
  if (profile.proxy && profile.fingerprint) {
    co_await match_identity_to_exit(*deps_.http_client, id, *profile.proxy, *profile.fingerprint);
    workers.keep_identity(id, *profile.fingerprint);
  }
  auto pid = co_await workers.open(id);
  if (!pid || light_start_cancelled(id)) {
    (void)co_await workers.close(id);
    if (light_start_cancelled(id)) co_return core::Err(cancelled_error());
    core::log::warn(kRuntimeTarget, "Light worker failed to start", {{"profile_id", id}, {"error", pid.error().display()}});
    co_return core::Err(errors::ProfileRuntimeError{pid.error()});
  }
  if (auto url = first_non_empty(custom_url, profile.start_url)) {
    engine::FetchRequest first;
    first.url = *url;
    first.timeout_ms = kLightFetchLimitMs;
    auto page = co_await workers.fetch(profile, std::move(first));
    if (!page) {
      core::log::warn(kRuntimeTarget, "First navigation of the profile failed",
                      {{"profile_id", id}, {"error", page.error().display()}});
    } else {
      log_light_response(id, *page);
    }
  }
  // A stop that came during the first request has closed the worker already.
  if (light_start_cancelled(id) || !workers.holds(id)) {
    (void)co_await workers.close(id);
    co_return core::Err(cancelled_error());
  }
  dto::ActiveSessionInfo session{id, dto::SessionMode::Light, *pid, static_cast<std::int64_t>(std::time(nullptr))};
  deps_.profiles->set_running(id, session);
  emit_running(events, id, dto::SessionMode::Light);
  core::log::info(kRuntimeTarget, "Light worker started", {{"profile_id", id}, {"engine_pid", std::uint64_t{*pid}}});
  co_return session;
}

boost::asio::awaitable<core::Result<void, errors::ProfileRuntimeError>> ProfileRuntimeService::check_cancelled(
    const std::string& profile_id) {
  if (!deps_.stopping.is_cancelled() && !deps_.profiles->start_cancelled(profile_id)) co_return core::Ok;
  (void)deps_.profiles->end_connection(profile_id);
  if (deps_.process_manager->is_running(profile_id)) {
    (void)co_await deps_.process_manager->close_profile(profile_id, std::string(kCloseReason));
  }
  co_return core::Err(cancelled_error());
}

boost::asio::awaitable<core::Result<dto::ActiveSessionInfo, errors::ProfileRuntimeError>> ProfileRuntimeService::start(
    ipc::EventSink* events, LaunchRequest request) {
  const std::string profile_id = std::move(request.profile_id);
  if (deps_.stopping.is_cancelled()) co_return core::Err(errors::ProfileRuntimeError{errors::ProfileRuntimeError::ShuttingDown{}});
  if (deps_.profiles->is_running(profile_id)) {
    co_return core::Err(errors::ProfileRuntimeError{errors::ProfileRuntimeError::AlreadyRunning{profile_id}});
  }
  auto cancel = deps_.profiles->begin_start(profile_id);
  if (!cancel)
    co_return core::Err(errors::ProfileRuntimeError{errors::ProfileRuntimeError::AlreadyStarting{profile_id}});
  const StartingMark mark{deps_.profiles, profile_id};
  const auto started_at = std::chrono::steady_clock::now();
  auto ms_since = [](std::chrono::steady_clock::time_point from) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count());
  };

  auto read_job = read_profile_job(deps_.db, profile_id);
  auto read = co_await read_job.join();
  if (!read) co_return core::Err(errors::ProfileRuntimeError{read.error()});
  if (!*read) co_return core::Err(errors::ProfileRuntimeError{read->error()});
  storage::ProfileRecord profile = std::move(*read).value();
  if (auto blocked = launch_blocked_error(profile)) co_return core::Err(errors::ProfileRuntimeError{std::move(*blocked)});
  if (request.mode == dto::SessionMode::Light) {
    auto light = start_light(events, std::move(profile), std::move(request.custom_url));
    co_return co_await std::move(light);
  }

  grid::LaunchSettings settings;
  settings.profile_id = profile_id;
  settings.staging_root = deps_.paths.staging_dir();
  settings.extra_args.push_back(window_name_switch(profile.name));
  settings.proxy = profile.proxy;
  settings.fingerprint = profile.fingerprint;
  settings.cancel = *cancel;
  // Without a display a windowed browser cannot start at all.
  settings.headless = !has_display();
  if (profile.proxy) co_await app::proxy::refresh_exit_before_launch(*deps_.http_client, *profile.proxy, profile_id);
  // After the exit's change: the position is that of the exit the browser will use.
  settings.exit_position = [client = deps_.http_client, proxy = profile.proxy,
                            url = deps_.process_manager->options().guard.probes.geo_lookup_url, cancel = *cancel] {
    return app::proxy::lookup_exit_position(client, proxy, url, kExitPositionLimit, cancel);
  };
  if (profile.proxy && profile.fingerprint) {
    co_await match_identity_to_exit(*deps_.http_client, profile_id, *profile.proxy, *settings.fingerprint);
  }
  if (auto cancelled = co_await check_cancelled(profile_id); !cancelled) {
    co_return core::Err(std::move(cancelled).error());
  }

  const auto prepared_ms = ms_since(started_at);
  auto launched = co_await deps_.process_manager->launch_profile(std::move(settings));
  const auto launched_ms = ms_since(started_at);
  std::uint64_t connected_ms = 0;
  if (!launched) {
    if (launched.error().is_cancelled()) co_return core::Err(cancelled_error());
    co_return core::Err(errors::ProfileRuntimeError{launch_failed_error(profile_id, launched.error())});
  }
  const std::uint16_t port = launched->debug_port;
  const std::optional<std::uint32_t> pid = launched->pid;
  if (auto cancelled = co_await check_cancelled(profile_id); !cancelled) {
    co_return core::Err(std::move(cancelled).error());
  }
  co_await app::browser_registry::publish(deps_.db, profile_id, port, pid);

  std::shared_ptr<browser::cdp::CdpClient> kept_page;
  if (auto url = first_non_empty(request.custom_url, profile.start_url)) {
    // The first page over the connection the browser was proven on; a new one only when the
    // launch had none to give.
    // Not one conditional with the co_await in it: g++ 12 destroys the other branch's temporary
    // twice, releasing the page's shared owner twice (g++ 12, core/async/runtime.hpp).
    core::Result<std::shared_ptr<browser::cdp::CdpClient>, browser::BrowserError> page{launched->first_page};
    if (!launched->first_page) {
      auto connecting = connect_first_page(port, *pid, deps_.process_manager->options().discovery);
      page = co_await std::move(connecting);
    }
    const bool own_connection = !launched->first_page;
    connected_ms = ms_since(started_at);
    if (auto cancelled = co_await check_cancelled(profile_id); !cancelled) {
      if (page && own_connection) (*page)->shutdown();
      co_return core::Err(std::move(cancelled).error());
    }
    if (page) {
      auto nav = co_await browser::cdp::navigate(*page, *url);
      if (!nav) {
        core::log::warn(kRuntimeTarget, "First navigation of the profile failed",
                        {{"profile_id", profile_id}, {"error", nav.error().display()}});
      }
      if (own_connection) kept_page = *page;
    } else {
      core::log::warn(
          kRuntimeTarget, "First navigation of the profile failed",
          {{"profile_id", profile_id},
           {"error", fmt::format("Failed to connect to CDP on port {}: {}", port, page.error().display())}});
    }
  }

  // A stop that came during the first navigation has closed the browser already.
  if (auto cancelled = co_await check_cancelled(profile_id); !cancelled) {
    co_return core::Err(std::move(cancelled).error());
  }
  dto::ActiveSessionInfo session{profile_id, dto::SessionMode::Chrome, pid, static_cast<std::int64_t>(std::time(nullptr))};
  deps_.profiles->set_running(profile_id, session);
  // The page connection the launch opened serves the profile's commands. The guard's is not
  // kept: it carries every target's events, which a recorder or a step's waits would mistake
  // for the page's; the first command opens its own.
  if (kept_page) (void)deps_.profiles->keep_page(profile_id, kept_page);
  emit_running(events, profile_id, dto::SessionMode::Chrome);
  core::log::info(kRuntimeTarget, "Profile started", {{"profile_id", profile_id}, {"debug_port", std::uint64_t{port}}});
  core::log::debug(kRuntimeTarget, "Profile start timings (ms since the command)",
                   {{"profile_id", profile_id},
                    {"prepared_ms", prepared_ms},
                    {"launched_ms", launched_ms},
                    {"page_connected_ms", connected_ms},
                    {"navigated_ms", ms_since(started_at)}});
  co_return session;
}

}  // namespace brindlecrest::desktop::services
