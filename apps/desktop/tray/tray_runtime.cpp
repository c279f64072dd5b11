/*
 * Keeps a tray icon in step with the shared state and carries out what its menu asks. A view is
 * built from labels, queued issues and profile counts and compared with the last one applied, and
 * only the parts that differ go to the icon. The refresh loop repeats this on a signal or a tick
 * until the stopping token is cancelled. Menu clicks come in separately as text ids, which are
 * parsed into an action and passed to the shell's callbacks.
 */
#include "desktop/tray/tray_runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/async/interval.hpp"
#include "core/log/log.hpp"
#include "desktop/services/app_services.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "desktop/tray/tray_rules.hpp"
#include "storage/settings_repo.hpp"

namespace brindlecrest::desktop::tray {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTrayRuntimeLog = "brindlecrest_desktop::tray";

void debug_failure(std::string_view message, const core::Result<void, TrayError>& r) {
  if (!r) core::log::debug(kTrayRuntimeLog, message, {{"error", r.error().display()}});
}

}  // namespace

void update(TrayIcon& icon, const std::optional<IconImage>& base, const TrayView& last, const TrayView& next) {
  // The badge is drawn from the unbadged base each time, so an old badge never lies under a new
  // one. Without a base image the icon's picture is left alone.
  if (base && last.icon_state != next.icon_state) {
    IconImage badged{badge_icon(base->rgba, base->width, base->height, next.icon_state), base->width, base->height};
    debug_failure("Failed to update the tray icon", icon.set_image(badged));
  }
  if (last.tooltip != next.tooltip) debug_failure("Failed to update the tray tooltip", icon.set_tooltip(next.tooltip));
  if (last.entries != next.entries) debug_failure("Failed to update the tray menu", icon.set_menu(next.entries));
}

TrayDeps TrayDeps::from(const AppServices& services, std::shared_ptr<TrayState> tray,
                         std::function<void(const core::async::AbortHandle&)> register_task) {
  return {std::move(tray), services.profiles, services.db, services.stopping.child(), std::move(register_task)};
}

TrayView current_view(const TrayDeps& deps) {
  TrayRuntimeSnapshot snapshot;
  snapshot.issues = deps.tray->issues_snapshot();
  snapshot.running_count = running_count(deps.profiles->running_ids(), deps.profiles->starting_ids());
  return build_view(deps.tray->labels_snapshot(), snapshot);
}

asio::awaitable<void> refresh_loop(TrayDeps deps, std::shared_ptr<TrayIcon> icon, TrayView last,
                                   std::optional<IconImage> base, std::chrono::milliseconds period) {
  core::async::Interval interval(period);
  for (;;) {
    // A change shows at once; the period catches what changes without a signal.
    using namespace boost::asio::experimental::awaitable_operators;
    (void)co_await (interval.tick() || deps.tray->changed.notified());
    // Checked after the wait and before the state is read, so a cancellation that brings no signal
    // is noticed at the next tick, by default within a second.
    if (deps.stopping.is_cancelled()) co_return;
    TrayView next = current_view(deps);
    if (next == last) continue;
    update(*icon, base, last, next);
    // Becomes the baseline whether or not the setters succeeded, so a part is sent again only once
    // it differs from this view.
    last = std::move(next);
  }
}

bool read_close_to_tray_setting(const TrayDeps& deps, std::string_view label) {
  // Answers the cases that need no setting first, so the database is read only when the stored
  // choice decides. The calls below can therefore pass true for available and false for shutting
  // down.
  if (label != "main" || !deps.tray->available.load() || deps.stopping.is_cancelled()) return false;
  auto settings = storage::SettingsRepository(deps.db).load_app_settings();
  if (!settings) {
    const std::string error = settings.error().display();
    core::log::warn(kTrayRuntimeLog, "Could not read the close-to-tray setting; using the default", {{"error", error}});
    return close_to_tray(label, true, false, std::nullopt);
  }
  return close_to_tray(label, true, false, settings->behaviors.close_to_tray);
}

void on_menu_event(const TrayDeps& deps, std::string_view id, const MenuHandlers& handlers) {
  const auto action = TrayMenuAction::parse(id);
  if (!action) return;
  switch (action->kind) {
    case TrayMenuAction::Kind::View:
      // The user goes to the page: the queued issues count as seen, without "tray:issues-seen".
      (void)deps.tray->set_main_window_attended(true);
      if (handlers.show_main_window) handlers.show_main_window();
      if (handlers.navigate) handlers.navigate(action->target);
      break;
    // Unlike View, this leaves the queued issues alone; emit_issues_seen drains them when the main
    // window gains focus, and the front end is then told.
    case TrayMenuAction::Kind::Open:
      if (handlers.show_main_window) handlers.show_main_window();
      break;
    case TrayMenuAction::Kind::StopAll:
      if (handlers.stop_all) handlers.stop_all();
      break;
    case TrayMenuAction::Kind::Quit:
      if (handlers.exit) handlers.exit(0);
      break;
  }
}

}  // namespace brindlecrest::desktop::tray
