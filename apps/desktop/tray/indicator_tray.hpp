#pragma once

// The tray icon of the Linux desktop: a status-notifier item (Ayatana AppIndicator) with a GTK
// menu. Built on the GTK main thread; its changes may come from any thread and are applied on
// the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "desktop/shell/frontend_assets.hpp"
#include "desktop/tray/tray_runtime.hpp"

typedef struct _GtkWidget GtkWidget;

namespace brindlecrest::desktop::tray {

// Whether a status-notifier host (the panel that shows such items) runs on the session bus.
// Without one the item would exist but nobody would see it.
bool status_notifier_host_present();

// The application's icon from the front end's files, as RGBA pixels; none when it has none.
std::optional<IconImage> load_base_icon(const FrontendAssets& files);

// `rgba` written as a PNG file. Fails with the reason.
core::Result<void, TrayError> write_png(const IconImage& image, const std::filesystem::path& png);

class IndicatorTray final : public TrayIcon {
 public:
  using MenuClick = std::function<void(const std::string& id)>;

  // Main thread only. The images go to PNG files in `icon_dir` (created when missing), where
  // the host reads them. `on_click` gets the id of every picked menu item.
  static core::Result<std::shared_ptr<IndicatorTray>, TrayError> create(const TrayView& view,
                                                                          std::optional<IconImage> image,
                                                                          std::filesystem::path icon_dir,
                                                                          MenuClick on_click);
  ~IndicatorTray() override;

  core::Result<void, TrayError> set_image(const IconImage& image) override;
  core::Result<void, TrayError> set_tooltip(const std::string& tooltip) override;
  core::Result<void, TrayError> set_menu(const std::vector<TrayMenuEntry>& entries) override;

  // Main thread only: the menu shown now, and the image file it shows now (empty without one).
  GtkWidget* menu() const;
  std::filesystem::path image_file() const;
  std::string title() const;

  struct Impl;

 private:
  explicit IndicatorTray(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace brindlecrest::desktop::tray
