#include "browser/guard/fingerprint_guard.hpp"

#include <cmath>
#include <set>

#include "browser/cdp/json_support.hpp"
#include "browser/guard/event_pump.hpp"
#include "browser/guard/held_request.hpp"
#include "browser/guard/overrides.hpp"
#include "browser/guard/spawn_util.hpp"
#include "browser/guard/target_setup.hpp"
#include "browser/launch/command_line.hpp"
#include "browser/launch/host_platform.hpp"
#include "browser/launch/identity.hpp"
#include "browser/launch/launcher.hpp"
#include "core/async/select.hpp"
#include "core/log/log.hpp"

#include <boost/asio/this_coro.hpp>

namespace brindlecrest::browser::guard {

namespace log = core::log;
namespace async = core::async;

bool mentions_headless(std::string_view text) { return text.find("Headless") != std::string_view::npos; }

std::vector<std::string> page_target_ids(const Json& reply) {
  std::vector<std::string> ids;
  auto infos = cdp::array_of(reply.find("targetInfos"));
  if (!infos) return ids;
  for (const auto& info : *infos) {
    const std::string* type = cdp::string_of(info.find("type"));
    const std::string* id = cdp::string_of(info.find("targetId"));
    if (type != nullptr && *type == "page" && id != nullptr) ids.push_back(*id);
  }
  return ids;
}

namespace {

std::int64_t int_or_zero(const Json* v) { return cdp::i64_of(v).value_or(0); }

std::uint64_t ms_since(cdp::Clock::time_point& stage) {
  const auto now = cdp::Clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - stage).count();
  stage = now;
  return static_cast<std::uint64_t>(ms);
}

// A command sent without waiting for its reply: commands that need no answer of one another go
// out together and their replies are read afterwards, in order, each under its own limit.
struct Asked {
  std::string method;
  core::Result<CdpClient::Enqueued, BrowserError> queued;
  cdp::Clock::time_point deadline;
};

boost::asio::awaitable<Asked> ask(const std::shared_ptr<CdpClient>& client, std::string method, Json params,
                                  cdp::Clock::duration timeout) {
  auto queued = co_await client->enqueue_command(method, std::move(params));
  co_return Asked{std::move(method), std::move(queued), cdp::Clock::now() + timeout};
}

boost::asio::awaitable<cdp::ReplyResult> answer(const std::shared_ptr<CdpClient>& client, Asked& asked) {
  if (!asked.queued) co_return core::Err(asked.queued.error());
  co_return co_await client->await_reply(*asked.queued, asked.method, asked.deadline);
}

Json permission_params(std::string_view name) {
  Json permission = Json::empty_object();
  permission.set("name", std::string(name));
  Json p = Json::empty_object();
  p.set("permission", std::move(permission));
  p.set("setting", "denied");
  return p;
}

}  // namespace

struct OpeningQuestions {
  const CdpClient* client = nullptr;  // asked on; compared only
  Asked version;
  Asked screen;
};

boost::asio::awaitable<std::shared_ptr<OpeningQuestions>> ask_opening_questions(std::shared_ptr<CdpClient> client,
                                                                                GuardOptions options) {
  auto version = co_await ask(client, "Browser.getVersion", Json::empty_object(), options.browser_command_timeout);
  auto screen = co_await ask(client, "Emulation.getScreenInfos", Json::empty_object(), options.probes.command_timeout);
  co_return std::make_shared<OpeningQuestions>(OpeningQuestions{client.get(), std::move(version), std::move(screen)});
}

bool screen_shows(const Json& screen, const launch::ScreenMetrics& m) {
  const auto is = [&](const char* key, std::int64_t want) {
    const auto v = cdp::i64_of(screen.find(key));
    return v && *v == want;
  };
  if (!is("width", m.width) || !is("height", m.height) || !is("availLeft", 0) || !is("availTop", m.avail_top) ||
      !is("availWidth", m.width) || !is("availHeight", m.avail_height)) {
    return false;
  }
  if (const Json* extended = screen.find("isExtended"); extended && extended->as_bool() != false) return false;
  if (!m.device_scale_factor) return true;
  const Json* dpr = screen.find("devicePixelRatio");
  return dpr != nullptr && dpr->is_number() && *dpr->as_f64() == *m.device_scale_factor;
}

std::optional<Json> window_bounds(const Json& screen, std::int64_t window_width, std::int64_t window_height,
                                  const FingerprintConfig* identity) {
  const std::int64_t left = int_or_zero(screen.find("availLeft"));
  const std::int64_t top = int_or_zero(screen.find("availTop"));
  const std::int64_t avail_w = int_or_zero(screen.find("availWidth"));
  const std::int64_t avail_h = int_or_zero(screen.find("availHeight"));
  if (avail_w <= 0 || avail_h <= 0) return std::nullopt;
  if (auto m = launch::screen_metrics(identity)) {
    // A screen of the identity's own already leaves its bars out of the work area.
    const bool own = screen_shows(screen, *m);
    if (own || (avail_w >= m->width && avail_h >= static_cast<std::int64_t>(m->avail_top) + m->avail_height)) {
      Json b = Json::empty_object();
      b.set("left", left);
      b.set("top", own ? top : top + m->avail_top);
      b.set("width", m->width);
      b.set("height", m->avail_height);
      return b;
    }
  }
  if (window_width > avail_w || window_height > avail_h) {
    Json b = Json::empty_object();
    b.set("windowState", "maximized");
    return b;
  }
  return std::nullopt;
}

namespace {

// The bounds the window gets for the screen the page reports; none leaves it alone. The two
// questions go out together.
boost::asio::awaitable<std::optional<std::pair<std::int64_t, Json>>> planned_window_bounds(
    const std::shared_ptr<CdpClient>& client, const std::string& target_id, const FingerprintConfig* identity,
    cdp::Clock::duration timeout) {
  Json p = Json::empty_object();
  p.set("targetId", target_id);
  auto asked_screen = co_await ask(client, "Emulation.getScreenInfos", Json::empty_object(), timeout);
  auto asked_window = co_await ask(client, "Browser.getWindowForTarget", std::move(p), timeout);
  auto infos = co_await answer(client, asked_screen);
  auto window = co_await answer(client, asked_window);
  if (!infos) co_return std::nullopt;
  auto screen = primary_screen_info(*infos);
  if (!screen) co_return std::nullopt;
  if (int_or_zero(screen->find("availWidth")) <= 0 || int_or_zero(screen->find("availHeight")) <= 0) co_return std::nullopt;
  if (!window) co_return std::nullopt;
  auto window_id = cdp::i64_of(window->find("windowId"));
  if (!window_id) co_return std::nullopt;
  const Json* bounds = window->find("bounds");
  const std::int64_t width = bounds ? int_or_zero(bounds->find("width")) : 0;
  const std::int64_t height = bounds ? int_or_zero(bounds->find("height")) : 0;
  auto wanted = window_bounds(*screen, width, height, identity);
  if (!wanted) co_return std::nullopt;
  co_return std::make_pair(*window_id, std::move(*wanted));
}

}  // namespace

namespace {

// Applies an exit position found after the attach: later pages read it from the state, the pages
// already set up get it now.
boost::asio::awaitable<void> apply_late_position(std::shared_ptr<FingerprintGuardState> state,
                                                core::async::Task<std::optional<Json>> lookup,
                                                cdp::Clock::duration timeout) {
  auto joined = co_await lookup.join();
  if (!joined || !*joined) co_return;  // no position: geolocation stays denied
  const Json position = std::move(**joined);
  // Set before the pages are listed: a page attached meanwhile reads it in its own set-up.
  state->set_geolocation(position);
  log::debug(kGuardLogTarget, "The exit position is known after the attach; pages follow it", {});
  // The denial that stood in meanwhile goes: a site asks, as it would had the position been known.
  Json prompt = permission_params("geolocation");
  prompt.set("setting", "prompt");
  if (auto r = co_await state->client->send_with_timeout("Browser.setPermission", std::move(prompt), timeout); !r) {
    log::warn(kGuardLogTarget, "Could not restore the geolocation permission", {{"error", r.error().display()}});
  }
  for (const auto& session : state->page_sessions()) {
    auto r = co_await state->client->with_session(session)->send_with_timeout("Emulation.setGeolocationOverride",
                                                                              position, timeout);
    if (!r) log::debug(kGuardLogTarget, "Could not move a page to the exit position", {{"error", r.error().display()}});
  }
}

}  // namespace

boost::asio::awaitable<core::Result<FingerprintGuard, BrowserError>> FingerprintGuard::attach_at_launch(
    std::uint16_t port, std::optional<FingerprintConfig> fingerprint,
    std::shared_ptr<const FingerprintScriptProvider> script_provider, bool headless, GuardOptions options) {
  co_return co_await attach(port, std::move(fingerprint), std::nullopt, std::move(script_provider), false, headless,
                            std::move(options));
}

boost::asio::awaitable<core::Result<FingerprintGuard, BrowserError>> FingerprintGuard::attach(
    std::uint16_t port, std::optional<FingerprintConfig> fingerprint, KnownGeolocation known_geolocation,
    std::shared_ptr<const FingerprintScriptProvider> script_provider, bool skip_window_sizing, bool launched_headless,
    GuardOptions options) {
  CO_RETURN_IF_ERROR(launch::ensure_fingerprint_readable(fingerprint));
  auto started_at = cdp::Clock::now();
  auto stage = started_at;

  std::shared_ptr<CdpClient> client = std::move(options.connection);
  if (!client) {
    CO_TRY_ASSIGN(client, co_await CdpClient::connect_browser(port, options.connect_attempts, options.discovery));
  }
  // Nothing opened here outlives a failed attach.
  struct CloseOnFailure {
    std::shared_ptr<CdpClient> client;
    bool keep = false;
    ~CloseOnFailure() {
      if (!keep && client) client->shutdown();
    }
  } close_on_failure{client};
  const auto connect_ms = ms_since(stage);

  // The version and the screen are asked first and read once the browser-level settings below
  // have gone out too: nothing before those needs them, and a browser still finishing its start
  // answers one command after the other, slowly, so questions asked together wait once.
  std::shared_ptr<OpeningQuestions> opening = std::move(options.opening);
  if (!opening || opening->client != client.get()) opening = co_await ask_opening_questions(client, options);
  Asked& version_asked = opening->version;
  Asked& screen_asked = opening->screen;
  // Ended before the automatic attachment is asked for: they may open hidden pages of their own.
  EnvironmentProbe probe = co_await probe_environment(client, known_geolocation, options.probes);
  const auto probe_ms = ms_since(stage);

  // The permissions, the automatic attachment and the list of targets go out together, in this
  // order; the replies are read in the same order.
  std::optional<Asked> geolocation_denied;
  if (!probe.geolocation) {
    geolocation_denied = co_await ask(client, "Browser.setPermission", permission_params("geolocation"),
                                      options.short_command_timeout);
  }
  auto window_management_denied = co_await ask(client, "Browser.setPermission", permission_params("window-management"),
                                               options.short_command_timeout);
  // Taken before the automatic attachment is asked for, so that no attachment is missed.
  auto events = client->subscribe();
  auto closed = client->watch_closed();
  auto auto_attach_asked =
      co_await ask(client, "Target.setAutoAttach", auto_attach_params(), options.browser_command_timeout);
  auto targets_asked = co_await ask(client, "Target.getTargets", Json::empty_object(), options.browser_command_timeout);

  CO_TRY_ASSIGN(auto version_reply, co_await answer(client, version_asked));
  const std::string* product_p = cdp::string_of(version_reply.find("product"));
  const std::string* ua_p = cdp::string_of(version_reply.find("userAgent"));
  const std::string product = product_p ? *product_p : std::string();
  const std::string browser_ua = ua_p ? *ua_p : std::string();
  const bool headless = launched_headless || mentions_headless(product) || mentions_headless(browser_ua);
  auto version = launch::parse_browser_version(product);
  if (!version) {
    co_return core::Err(
        BrowserError::connection("Browser.getVersion returned an unrecognised product '" + product + "'"));
  }

  const auto version_ms = ms_since(stage);

  std::optional<double> ratio;
  std::optional<Json> primary_screen;
  if (auto screens = co_await answer(client, screen_asked)) {
    if ((primary_screen = primary_screen_info(*screens))) {
      if (const Json* dpr = primary_screen->find("devicePixelRatio"); dpr && dpr->is_number()) {
        const double v = *dpr->as_f64();
        if (std::isfinite(v) && v > 0) ratio = v;
      }
    }
  }
  if (!ratio) ratio = probe.native_hints.ratio;

  if (geolocation_denied) {
    auto r = co_await answer(client, *geolocation_denied);
    if (!r) {
      log::warn(kGuardLogTarget, "Could not deny geolocation after the exit IP lookup failed",
                {{"error", r.error().display()}});
    }
  }

  std::optional<FingerprintConfig> identity;
  if (fingerprint) {
    // The GPU first: whether the identity keeps a pixel ratio of its own depends on it.
    identity = launch::scale_screen_to_pixel_ratio(
        launch::align_gpu_with_adapter(*fingerprint, probe.native_hints.gl_vendor, probe.native_hints.gl_renderer),
        ratio);
  }
  std::optional<launch::ClientHintsValues> native_hints = probe.native_hints.client_hints;

  {
    auto r = co_await answer(client, window_management_denied);
    if (!r)
      log::debug(kGuardLogTarget, "Could not deny the window-management permission", {{"error", r.error().display()}});
  }

  const auto permissions_ms = ms_since(stage);
  CO_TRY_ASSIGN(auto auto_attached, co_await answer(client, auto_attach_asked));
  (void)auto_attached;
  CO_TRY_ASSIGN(auto targets_reply, co_await answer(client, targets_asked));
  auto ids = page_target_ids(targets_reply);
  std::set<std::string> waiting_pages(ids.begin(), ids.end());
  const auto deadline = cdp::Clock::now() + options.page_wait;

  std::vector<AttachedTarget> attached;
  auto take = [&](const CdpEvent& event) {
    if (auto t = parse_attached_target(event)) {
      waiting_pages.erase(t->target_id);
      attached.push_back(std::move(*t));
    }
  };
  bool subscription_closed = false;
  while (!waiting_pages.empty() && !subscription_closed) {
    auto ready = co_await async::wait_any(deadline, events);
    if (!ready) {
      co_return core::Err(BrowserError::timeout("The browser did not report " + std::to_string(waiting_pages.size()) +
                                                " existing page(s) to the fingerprint guard"));
    }
    auto next = events.try_recv();
    if (next) {
      take(*next);
    } else if (next.error().closed()) {
      subscription_closed = true;
    }
  }
  while (!subscription_closed) {
    auto next = events.try_recv();
    if (next) {
      take(*next);
    } else if (!next.error().lagged()) {
      break;
    }
  }

  if (!native_hints) {
    for (const auto& t : attached) {
      if (classify_target(t.target_type, t.url) != TargetKind::Page || t.waiting_for_debugger) continue;
      // The browser's own first page (blank, opened by no page) is no secure context and has no
      // navigator.userAgentData: asking it gives nothing, after a wait for a renderer that is
      // still starting.
      if (t.url == "about:blank" && !t.has_opener) break;
      Json p = Json::empty_object();
      p.set("expression", kHighEntropyExpression);
      p.set("returnByValue", true);
      p.set("awaitPromise", true);
      auto session = client->with_session(t.session_id);
      auto r = co_await session->send_with_timeout("Runtime.evaluate", std::move(p), options.short_command_timeout);
      if (r) {
        const Json* result = r->find("result");
        const Json* value = result ? result->find("value") : nullptr;
        if (value != nullptr && value->is_object()) native_hints = read_client_hints(*value);
      }
      break;
    }
  }

  const auto targets_ms = ms_since(stage);
  const FingerprintConfig* identity_p = identity ? &*identity : nullptr;
  auto profile = launch::user_agent_profile(identity_p, *version, native_hints);
  // The native user agent is right only for an identity of the host's own family (a profile
  // without identity shows the native browser).
  const bool foreign_family = identity_p != nullptr && launch::os_family(identity_p) != launch::host_os_family();
  const bool override_ua = headless || foreign_family || !native_hints;
  log::debug(kGuardLogTarget, "Fingerprint guard attached",
             {{"user_agent", profile.user_agent},
              {"native_hints", native_hints.has_value()},
              {"is_headless", headless},
              {"override_user_agent", override_ua}});

  auto state = std::make_shared<FingerprintGuardState>();
  state->user_agent = profile;
  // A headless browser started on a screen of the identity's own shows it in every frame, where a
  // screen emulated over DevTools reaches top-level pages only, without their work area.
  const auto metrics = launch::screen_metrics(identity_p);
  state->shows = BrowserShows{.memory = probe.native_hints.memory,
                              .concurrency = probe.native_hints.concurrency,
                              .screen = headless && metrics && primary_screen && screen_shows(*primary_screen, *metrics),
                              // Only where the launch fixed the ratio: a window's real one follows its display.
                              .pixel_ratio = (headless || launch::window_pixel_ratio(identity_p)) && metrics &&
                                             metrics->device_scale_factor && ratio &&
                                             *ratio == *metrics->device_scale_factor,
                              .do_not_track = options.native_do_not_track};
  std::optional<FingerprintConfig> scripted;
  if (identity) scripted = script_identity(*identity, state->shows);
  const FingerprintConfig* scripted_p = scripted ? &*scripted : nullptr;
  state->page_scripts = script_provider ? script_provider->page_scripts(scripted_p) : std::vector<std::string>{};
  // The platform text of pages comes from the browser itself (its own family) or the page
  // scripts (another family): an overridden one is read faster than either.
  state->page_platform_stood_in =
      scripted_p != nullptr &&
      (launch::os_family(scripted_p) == launch::host_os_family() || !state->page_scripts.empty());
  state->worker_scripts = script_provider ? script_provider->worker_scripts(scripted_p) : std::vector<std::string>{};
  state->device_memory_header = device_memory_header_value(identity_p, probe.native_hints.memory);
  state->identity = identity;
  state->geolocation = probe.geolocation;
  state->client = client;
  state->port = port;
  state->override_user_agent = override_ua;

  std::optional<std::string> window_target;
  std::string first_page_session;
  for (const auto& t : attached) {
    if (t.target_type == "page" && classify_target(t.target_type, t.url) == TargetKind::Page) {
      window_target = t.target_id;
      first_page_session = t.session_id;
      break;
    }
  }

  for (const auto& t : attached) {
    if (!t.target_id.empty()) state->note_attached(t.target_id, t.target_type, t.session_id);
  }
  for (const auto& t : attached) {
    auto failures = co_await setup_target(t, state, options.target_command_timeout);
    if (classify_target(t.target_type, t.url) == TargetKind::Page && !failures.empty()) {
      co_return core::Err(
          BrowserError::launch(override_failure_message(failures.front().method, failures.front().error, identity_p)));
    }
  }

  const auto setup_ms = ms_since(stage);
  std::optional<std::pair<std::int64_t, Json>> bounds;
  if (!skip_window_sizing && window_target) {
    bounds = co_await planned_window_bounds(client, *window_target, identity_p, options.short_command_timeout);
  }
  std::optional<Asked> sized;
  std::string bounds_text;
  if (bounds) {
    bounds_text = cdp::write_compact(bounds->second);
    Json set = Json::empty_object();
    set.set("windowId", bounds->first);
    set.set("bounds", std::move(bounds->second));
    sized = co_await ask(client, "Browser.setWindowBounds", std::move(set), options.short_command_timeout);
  }
  // Pages created straight at an address are not held by the pause; hold their first request
  // instead. Only now, so that no request waits for a follower that has not started. It goes out
  // with the window's last command.
  auto hold_asked = co_await ask(client, "Fetch.enable", held_request_patterns(), options.short_command_timeout);
  if (sized) {
    auto r = co_await answer(client, *sized);
    if (r) {
      log::debug(kGuardLogTarget, "Sized the browser window for the screen the page reports", {{"bounds", bounds_text}});
    } else {
      log::warn(kGuardLogTarget, "Could not size the browser window", {{"error", r.error().display()}});
    }
  }

  const auto window_ms = ms_since(stage);
  {
    auto r = co_await answer(client, hold_asked);
    if (!r)
      log::debug(kGuardLogTarget, "Could not hold the first requests of new pages", {{"error", r.error().display()}});
  }

  const auto hold_ms = ms_since(stage);
  log::debug(kGuardLogTarget, "Fingerprint guard attach stage timings",
             {{"connect_ms", connect_ms},
              {"version_ms", version_ms},
              {"probe_ms", probe_ms},
              {"hints_ms", probe.hints_ms},
              {"position_ms", probe.position_ms},
              {"position_pending", probe.position_pending.has_value()},
              {"permissions_ms", permissions_ms},
              {"targets_ms", targets_ms},
              {"setup_ms", setup_ms},
              {"window_ms", window_ms},
              {"hold_ms", hold_ms},
              {"total_ms", ms_since(started_at)}});

  FingerprintGuard guard;
  auto ex = co_await boost::asio::this_coro::executor;
  guard.follower =
      detail::spawn_task(ex, run_event_pump(std::move(events), std::move(closed), state, guard.cancel.child()));
  if (probe.position_pending) {
    guard.late_position = detail::spawn_task(
        ex, apply_late_position(state, std::move(*probe.position_pending), options.short_command_timeout));
  }
  guard.state = state;
  guard.user_agent = std::move(profile);
  guard.geolocation = probe.geolocation;
  guard.client = client;
  guard.first_page_session = std::move(first_page_session);
  guard.failed_commands = state->failed_commands;
  guard.stop_limit = options.stop_limit;
  close_on_failure.keep = true;
  co_return guard;
}

std::optional<Json> FingerprintGuard::latest_geolocation() const {
  return state ? state->current_geolocation() : geolocation;
}

boost::asio::awaitable<void> FingerprintGuard::shutdown() {
  cancel.cancel();
  if (late_position) {
    late_position->abort();
    late_position.reset();
  }
  if (follower) {
    auto task = std::move(*follower);
    follower.reset();
    auto ended = co_await task.join_for(stop_limit);
    if (!ended && ended.error().kind == async::JoinError::Kind::kDeadlineElapsed) task.abort();
  }
  if (client) client->shutdown();
}

}  // namespace brindlecrest::browser::guard
