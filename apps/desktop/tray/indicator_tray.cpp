/*
 * Shows a tray item through AppIndicator, with a GTK menu that is rebuilt on each change and an
 * icon handed over as a PNG file. `create` sets everything up directly on the main thread, while
 * the later setters queue their GTK work there and return at once. Each queued change holds a
 * reference to the shared `Impl`, so it can still run after the tray object is gone. Pixels travel
 * as tightly packed RGBA, from loading the base icon to encoding the PNG. A separate check asks
 * the session bus whether a panel is there to show the item.
 */
#include "desktop/tray/indicator_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <mutex>
#include <system_error>

#include "core/log/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::desktop::tray {

namespace {

constexpr std::string_view kIndicatorTrayLog = "brindlecrest_desktop::tray";

// Changes queued from one thread run in the order they were made, as they share one priority, so
// the last menu or title set is the one that stays.
void on_main(std::function<void()> fn) {
  // Always queued, never run in place: a caller's thread may hold the main context for a moment.
  auto* heap = new std::function<void()>(std::move(fn));
  // The source owns the heap copy: GLib calls the destroy function once the source is removed,
  // also when it is dropped before it ran.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Runs once; any other result would queue the same change again and again.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The menu texts double "&" for menus that take it as an access-key mark; GTK shows it as is.
std::string gtk_text(std::string_view label) {
  // "Step 3 && 4" becomes "Step 3 & 4", "&&&" becomes "&&", and a single "&" stays.
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    out += label[i];
    if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') ++i;
  }
  return out;
}

// Takes over `error` and frees it, so the caller must not use it afterwards; the message is copied
// first. A null error gives the fallback.
std::string error_text(GError* error, std::string_view fallback) {
  std::string text = error ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

}  // namespace

// The state shared by the tray object and its queued changes. Once `create` is done, its GTK
// objects and texts are changed on the main thread only, so they need no lock.
struct IndicatorTray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  MenuClick on_click;
  std::filesystem::path icon_dir;
  // The file the item shows now, empty until a first image is applied.
  std::filesystem::path image_file;
  std::string title;
  // Atomic because `write_next` runs on whichever thread calls `set_image`.
  std::atomic<unsigned> image_serial{0};

  // Gives up the references held here; both pointers are still null when no indicator could be
  // made.
  ~Impl() {
    if (menu) g_object_unref(menu);
    if (indicator) g_object_unref(indicator);
  }

  // `data` is the plain `Impl` pointer given when the signal was connected; the connection itself
  // holds no reference to it.
  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "brindlecrest-tray-id"));
    if (id && self->on_click) self->on_click(id);
  }

  // Main thread only. Builds a whole new menu and swaps it in, so no entry of the old one is
  // edited.
  void apply_menu(const std::vector<TrayMenuEntry>& entries) {
    GtkWidget* next = gtk_menu_new();
    for (const auto& entry : entries) {
      GtkWidget* item = nullptr;
      if (entry.separator) {
        item = gtk_separator_menu_item_new();
      } else {
        // The label variant without mnemonics, so an underscore in a profile's or workflow's text
        // is shown and not taken as an access key.
        item = gtk_menu_item_new_with_label(gtk_text(entry.label).c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        // The item gets its own copy of the id, freed along with it, because `entries` is gone by
        // the time of a click.
        g_object_set_data_full(G_OBJECT(item), "brindlecrest-tray-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&Impl::on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(next), item);
    }
    // GTK 3 widgets start hidden, and hidden items would be left out of the menu.
    gtk_widget_show_all(next);
    // A new widget's reference is floating; sinking it makes it ours, to be released on the next
    // swap or in the destructor.
    g_object_ref_sink(next);
    // The indicator gets the new menu before the old one is destroyed, so it is not left holding a
    // destroyed widget.
    app_indicator_set_menu(indicator, GTK_MENU(next));
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    menu = next;
  }

  // Every image gets a file of its own: the host reads it by name and keeps what it read.
  core::Result<std::filesystem::path, TrayError> write_next(const IconImage& image) {
    // Numbers count from 0 for each `Impl`, and a failed write uses its number up as well.
    auto png = icon_dir / ("brindlecrest-tray-" + std::to_string(image_serial++) + ".png");
    if (auto written = write_png(image, png); !written) return core::Err(std::move(written).error());
    return png;
  }

  void apply_image(const std::filesystem::path& png) {
    // The host wants a folder and an icon name without extension: "/x/brindlecrest-tray-2.png" is
    // passed as "/x" and "brindlecrest-tray-2".
    const std::string dir = png.parent_path().string();
    const std::string name = png.stem().string();
    app_indicator_set_icon_theme_path(indicator, dir.c_str());
    app_indicator_set_icon_full(indicator, name.c_str(), "Brindlecrest");
    std::error_code ec;
    // Removed only after the item has been given the new name. A failure is ignored, as the next
    // `create` on this folder clears what is left.
    if (!image_file.empty() && image_file != png) std::filesystem::remove(image_file, ec);
    image_file = png;
  }
};

// Blocks the caller, for up to a second while the watcher is asked; no bus, no watcher, a timeout
// or an odd reply all give false.
bool status_notifier_host_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  // Without auto-start the question does not itself launch a watcher.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  bool present = false;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The type is checked first because g_variant_get_boolean accepts nothing but a boolean.
    present = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return present;
}

std::optional<IconImage> load_base_icon(const FrontendAssets& files) {
  struct Source {
    const char* path;
    const char* type;
  };
  // The vector icon is tried first; if it is missing or cannot be decoded, the loop goes on to the
  // PNG.
  for (const Source source : {Source{"/favicon.svg", "svg"}, Source{"/favicon-32.png", "png"}}) {
    auto asset = files.find(source.path);
    // An unknown path falls back to the index page; only an image is taken.
    if (!asset || !asset->content_type.starts_with("image/")) continue;
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(source.type, &error);
    if (!loader) {
      if (error) g_error_free(error);
      continue;
    }
    // A vector icon is drawn at the size panels ask for most.
    if (std::string_view(source.type) == "svg") gdk_pixbuf_loader_set_size(loader, 64, 64);
    // Closing finishes the decoding, so the pixbuf is fetched only after it. A failed write closes
    // the loader by itself, hence no close on that path.
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(asset->body.data()),
                                              asset->body.size(), &error) &&
                      gdk_pixbuf_loader_close(loader, &error);
    // Belongs to the loader, which therefore is released only after the pixels have been copied.
    GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (error) g_error_free(error);
    std::optional<IconImage> image;
    if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
      // Gives a new four-channel pixbuf also when the source already has alpha, so the copy below
      // can count on 4 bytes a pixel.
      GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
      IconImage out;
      out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
      out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
      const int stride = gdk_pixbuf_get_rowstride(rgba);
      const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
      out.rgba.reserve(std::size_t{out.width} * out.height * 4);
      for (std::uint32_t y = 0; y < out.height; ++y) {
        // Copied row by row, because the stride may exceed the pixels' bytes. At 64 by 64 each row
        // gives 256 bytes, 16384 in all.
        const guchar* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        out.rgba.insert(out.rgba.end(), row, row + std::size_t{out.width} * 4);
      }
      g_object_unref(rgba);
      image = std::move(out);
    }
    g_object_unref(loader);
    if (image) return image;
  }
  return std::nullopt;
}

core::Result<void, TrayError> write_png(const IconImage& image, const std::filesystem::path& png) {
  // The pixbuf reads straight from this buffer, so a short one would be read past its end. A 32 by
  // 32 image needs exactly 4096 bytes; the product is widened to size_t before it is taken.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t{image.width} * image.height * 4)
    return core::Err(TrayError{TrayError::Kind::ImageSize, {}});
  // Borrows the pixels without copying them, so `image` must stay alive until the unref below.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                               static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  gchar* bytes = nullptr;
  gsize size = 0;
  const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!encoded)
    return core::Err(TrayError{TrayError::Kind::ImageWrite, error_text(error, "the PNG could not be written")});
  // Owner-only like every file in the data folder; the tray host runs as the same user.
  auto written = platform::write_file_atomic(png, std::string_view(bytes, size));
  // Freed only now, as the view passed to the write points into it.
  g_free(bytes);
  if (!written) return core::Err(TrayError{TrayError::Kind::ImageWrite, written.error().display()});
  return core::Ok;
}

// The item is switched to active last, once icon, title and menu are in place, so a panel does not
// show it half built.
core::Result<std::shared_ptr<IndicatorTray>, TrayError> IndicatorTray::create(const TrayView& view,
                                                                                std::optional<IconImage> image,
                                                                                std::filesystem::path icon_dir,
                                                                                MenuClick on_click) {
  if (auto made = platform::create_owner_only_dirs(icon_dir); !made)
    return core::Err(TrayError{TrayError::Kind::IconFolder, icon_dir.string() + ": " + made.error().io.message()});
  std::error_code ec;
  // Images an earlier run left (it may have ended without tidying up).
  for (const auto& entry : std::filesystem::directory_iterator(icon_dir, ec)) {
    // One folder serves one tray: a second `create` on it would delete the image the first is
    // showing.
    if (entry.path().filename().string().starts_with("brindlecrest-tray-")) std::filesystem::remove(entry.path(), ec);
  }
  auto impl = std::make_shared<Impl>();
  impl->icon_dir = std::move(icon_dir);
  impl->on_click = std::move(on_click);
  impl->indicator = app_indicator_new(std::string(kTrayIconId).c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!impl->indicator) return core::Err(TrayError{TrayError::Kind::NoItem, {}});
  std::shared_ptr<IndicatorTray> tray(new IndicatorTray(impl));
  // Without an image the item shows its title alone.
  if (image) {
    // A failed image is logged and does not stop the tray from being made.
    auto png = impl->write_next(*image);
    if (png) impl->apply_image(*png);
    else core::log::debug(kIndicatorTrayLog, "Failed to update the tray icon", {{"error", png.error().display()}});
  }
  impl->title = view.tooltip;
  app_indicator_set_title(impl->indicator, view.tooltip.c_str());
  impl->apply_menu(view.entries);
  // A new indicator is passive, which hosts keep hidden.
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

IndicatorTray::~IndicatorTray() = default;

// Encodes and writes on the calling thread, so those errors reach the caller; Ok means the file
// exists and the swap is queued, not that the icon has changed yet.
core::Result<void, TrayError> IndicatorTray::set_image(const IconImage& image) {
  auto png = impl_->write_next(image);
  if (!png) return core::Err(std::move(png).error());
  on_main([impl = impl_, png = std::move(*png)] { impl->apply_image(png); });
  return core::Ok;
}

core::Result<void, TrayError> IndicatorTray::set_tooltip(const std::string& tooltip) {
  // Panels show the item's title where a tooltip would be.
  on_main([impl = impl_, tooltip] {
    impl->title = tooltip;
    app_indicator_set_title(impl->indicator, tooltip.c_str());
  });
  return core::Ok;
}

core::Result<void, TrayError> IndicatorTray::set_menu(const std::vector<TrayMenuEntry>& entries) {
  // The entries are captured by copy, since the caller's vector may be gone when the change runs.
  on_main([impl = impl_, entries] { impl->apply_menu(entries); });
  return core::Ok;
}

// The pointer is borrowed and goes stale with the next applied menu, which destroys this one.
GtkWidget* IndicatorTray::menu() const { return impl_->menu; }
std::filesystem::path IndicatorTray::image_file() const { return impl_->image_file; }
std::string IndicatorTray::title() const { return impl_->title; }

}  // namespace brindlecrest::desktop::tray
