#pragma once

// The tray's side of the desktop window: its creation at set-up, what its menu items do, the
// main window's focus changes and the close that hides the window instead of ending.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "desktop/tray/tray_runtime.hpp"

namespace brindlecrest::core::async {
class Runtime;
}

namespace brindlecrest::desktop {

class Application;

namespace tray {

// Stops every running profile as the shutdown does; answers how many stopped. The profile
// runtime above the tray provides it.
using StopAllProfiles = std::function<boost::asio::awaitable<std::uint32_t>()>;

// `stop`, logged with how many running profiles stopped; then the tray is told to show the
// result at once.
boost::asio::awaitable<void> stop_all_profiles(TrayDeps deps, StopAllProfiles stop);

// The handlers of the menu items over the shell: show the window, "tray:navigate", the stop-all
// task (registered through `deps.register_task`) and the exit with code 0.
MenuHandlers menu_handlers(core::async::Runtime& runtime, TrayDeps deps,
                           std::shared_ptr<Application> app, std::function<void()> show_main_window,
                           StopAllProfiles stop_all);

// A focus change of the window labelled `label`: gaining it marks the queued issues seen and
// sends "tray:issues-seen" for them; losing it only clears the flag. Other windows are ignored.
void emit_issues_seen(const TrayDeps& deps, Application& app, std::string_view label, bool focused);

// The close of the window labelled `label`: true when it is to be hidden to the tray (the
// hidden window no longer counts as attended), false when the close goes ahead.
bool hide_on_close(const TrayDeps& deps, std::string_view label);

// Main thread, after the window shell started: builds the status-notifier item from the
// current view and starts the refresh task. Fails, leaving the tray unavailable, when no panel
// can show the item.
core::Result<void, TrayError> create(core::async::Runtime& runtime, TrayDeps deps,
                                       std::optional<IconImage> base, std::filesystem::path icon_dir,
                                       MenuHandlers handlers);

}  // namespace tray
}  // namespace brindlecrest::desktop
