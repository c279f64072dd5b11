/*
 * Connects the tray to the application: it installs the icon, turns menu choices into IPC events,
 * a task or an exit request, and follows the main window's focus and close. The callbacks from
 * menu_handlers are given to create, which shows a first view and starts the refresh loop. It also
 * sets the available flag, without which closing the main window does not hide it. Tasks spawned
 * here pass their abort handles to register_task.
 */
#include "desktop/tray/tray_shell.hpp"

#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "desktop/ipc/events.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/tray/tray_rules.hpp"
#include "desktop/tray/indicator_tray.hpp"

namespace brindlecrest::desktop::tray {

namespace {

constexpr std::string_view kTrayShellLog = "brindlecrest_desktop::tray";

}  // namespace

// Takes its arguments by value so the coroutine frame owns them across the wait, even if the menu
// handler that started it is gone.
boost::asio::awaitable<void> stop_all_profiles(TrayDeps deps, StopAllProfiles stop) {
  const auto stopped = co_await stop();
  core::log::info(kTrayShellLog, "Stopped all profiles from the tray menu", {{"stopped", stopped}});
  // Wakes refresh_loop, so the new running count shows without waiting for the next tick.
  deps.tray->changed.notify_one();
}

MenuHandlers menu_handlers(core::async::Runtime& runtime, TrayDeps deps,
                           std::shared_ptr<Application> app, std::function<void()> show_main_window,
                           StopAllProfiles stop_all) {
  MenuHandlers handlers;
  handlers.show_main_window = std::move(show_main_window);
  handlers.navigate = [app](TrayNavTarget target) {
    if (auto sent = ipc::emit_typed(*app, app->event_registry(), dto::TrayNavigateEvent{target}); !sent)
      core::log::debug(kTrayShellLog, "Failed to emit tray:navigate IPC event", {{"error", sent.error().display()}});
  };
  // The runtime is captured by reference and must outlive the handlers; the dependencies and the
  // stop function are owned by the lambda and copied into each task.
  handlers.stop_all = [&runtime, deps = std::move(deps), stop_all = std::move(stop_all)] {
    deps.register_task(runtime.spawn(stop_all_profiles(deps, stop_all)).abort_handle());
  };
  handlers.exit = [app](int code) { app->request_exit(code); };
  return handlers;
}

void emit_issues_seen(const TrayDeps& deps, Application& app, std::string_view label, bool focused) {
  if (label != "main") return;
  // Runs on loss of focus too, so the state knows when the user is away; an event goes out only if
  // issues were drained.
  const auto drained = deps.tray->set_main_window_attended(focused);
  const auto seen = issues_seen(drained);
  if (!seen) return;
  if (auto sent = ipc::emit_typed(app, app.event_registry(), *seen); !sent)
    core::log::debug(kTrayShellLog, "Failed to emit tray:issues-seen IPC event", {{"error", sent.error().display()}});
}

// The window is marked unattended only once hiding is decided, so a refused close leaves the
// attended state as it was.
bool hide_on_close(const TrayDeps& deps, std::string_view label) {
  if (!read_close_to_tray_setting(deps, label)) return false;
  (void)deps.tray->set_main_window_attended(false);
  return true;
}

core::Result<void, TrayError> create(core::async::Runtime& runtime, TrayDeps deps,
                                       std::optional<IconImage> base, std::filesystem::path icon_dir,
                                       MenuHandlers handlers) {
  if (!status_notifier_host_present())
    return core::Err(TrayError{TrayError::Kind::NoHost, {}});
  // This one view both creates the icon and seeds the refresh loop, so a change made in between
  // shows up as a difference on the loop's first pass.
  const TrayView view = current_view(deps);
  std::optional<IconImage> image;
  if (base)
    image = IconImage{badge_icon(base->rgba, base->width, base->height, view.icon_state), base->width, base->height};
  auto click = [deps, handlers = std::move(handlers)](const std::string& id) { on_menu_event(deps, id, handlers); };
  auto icon = IndicatorTray::create(view, std::move(image), std::move(icon_dir), std::move(click));
  if (!icon) return core::Err(std::move(icon).error());
  // Set only after the icon exists; a failed create returns before this, and the window is not
  // hidden with no icon to bring it back.
  deps.tray->available.store(true);
  core::log::info(kTrayShellLog, "System tray icon installed");
  std::shared_ptr<TrayIcon> shown = std::move(*icon);
  auto refresh = runtime.spawn(refresh_loop(deps, shown, view, std::move(base)));
  deps.register_task(refresh.abort_handle());
  return core::Ok;
}

}  // namespace brindlecrest::desktop::tray
