#pragma once

// The tray's runtime over a tray icon of the window shell: refreshing what it shows from the
// shared state, and what its menu items and clicks do. The headless shell has no tray icon.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/cancellation.hpp"
#include "core/async/task.hpp"
#include "core/result.hpp"
#include "desktop/tray/tray_error.hpp"
#include "desktop/tray/tray_view.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop {

struct AppServices;

namespace services {
class ProfileRuntime;
}

namespace tray {

inline constexpr std::string_view kTrayIconId = "brindlecrest-tray";
inline constexpr std::chrono::milliseconds kRefreshPeriod{1000};

struct IconImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the window shell's tray offers; each change fails with the tray's error.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual core::Result<void, TrayError> set_image(const IconImage& image) = 0;
  virtual core::Result<void, TrayError> set_tooltip(const std::string& tooltip) = 0;
  virtual core::Result<void, TrayError> set_menu(const std::vector<TrayMenuEntry>& entries) = 0;
};

// What the tray reads and changes: its own state, the profiles it counts, the stored
// close-to-tray choice and the shutdown token; and where its tasks are kept until shutdown.
struct TrayDeps {
  std::shared_ptr<TrayState> tray;
  std::shared_ptr<const services::ProfileRuntime> profiles;
  storage::Database db;
  core::async::CancellationToken stopping;
  std::function<void(const core::async::AbortHandle&)> register_task;

  static TrayDeps from(const AppServices& services, std::shared_ptr<TrayState> tray,
                       std::function<void(const core::async::AbortHandle&)> register_task);
};

// Applies what changed between `last` and `next`; a failed change is logged and the others
// still go through.
void update(TrayIcon& icon, const std::optional<IconImage>& base, const TrayView& last, const TrayView& next);

// The view of the state now: its texts, queued issues and running profiles.
TrayView current_view(const TrayDeps& deps);

// Rebuilds the view when the tray state signals a change and every period, applying only what
// changed, until the application is shutting down.
boost::asio::awaitable<void> refresh_loop(TrayDeps deps, std::shared_ptr<TrayIcon> icon,
                                          TrayView last, std::optional<IconImage> base,
                                          std::chrono::milliseconds period = kRefreshPeriod);

// Whether closing the window labelled `label` hides it to the tray instead of ending the
// application. The settings are read afresh; when they cannot be read, the default (hide) holds.
bool read_close_to_tray_setting(const TrayDeps& deps, std::string_view label);

// What a clicked menu item asks of the shell.
struct MenuHandlers {
  std::function<void()> show_main_window;
  std::function<void(TrayNavTarget)> navigate;  // emits "tray:navigate"
  std::function<void()> stop_all;               // starts the stop-all task
  std::function<void(int)> exit;
};
void on_menu_event(const TrayDeps& deps, std::string_view id, const MenuHandlers& handlers);

}  // namespace tray
}  // namespace brindlecrest::desktop
