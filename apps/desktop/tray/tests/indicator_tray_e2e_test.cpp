// The tray icon on a real (virtual) display: its GTK menu from the view, clicks reaching the
// handler, changes applied from another thread, and a screenshot of the menu and the badged icon.
// No status-notifier host runs under Xvfb, so the screenshot shows the same menu popped up under
// a window holding the same icon file the item hands to its host.

#include "desktop/tray/indicator_tray.hpp"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "desktop/embedded/embedded_files.hpp"
#include "desktop/tray/tray_view.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::tray {
namespace {

struct MenuLine {
  bool separator = false;
  std::string label;
  bool enabled = false;
  friend bool operator==(const MenuLine&, const MenuLine&) = default;
};

std::vector<MenuLine> lines_of(GtkWidget* menu) {
  std::vector<MenuLine> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c; c = c->next) {
    auto* item = GTK_WIDGET(c->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      out.push_back({true, "", false});
    } else {
      out.push_back({false, gtk_menu_item_get_label(GTK_MENU_ITEM(item)), gtk_widget_get_sensitive(item) != 0});
    }
  }
  g_list_free(children);
  return out;
}

GtkWidget* item_with_label(GtkWidget* menu, std::string_view label) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c; c = c->next) {
    auto* item = GTK_WIDGET(c->data);
    if (!GTK_IS_SEPARATOR_MENU_ITEM(item) && gtk_menu_item_get_label(GTK_MENU_ITEM(item)) == label) found = item;
  }
  g_list_free(children);
  return found;
}

// Turns the main loop until `done` holds (at most 10 s).
template <class F>
bool pump_until(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool has_colour(GdkPixbuf* shot, int r, int g, int b) {
  const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_read_pixels(shot);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * stride + x * n;
      if (std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2) return true;
    }
  return false;
}

TEST(IndicatorTray, ShowsTheViewTakesClicksAndRendersTheMenuAndBadge) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  brindlecrest::testing::TempDir dir;

  auto base = load_base_icon(*embedded::embedded_files());
  ASSERT_TRUE(base) << "the front end's files hold no icon";
  EXPECT_GT(base->width, 0u);

  TrayRuntimeSnapshot snapshot;
  snapshot.running_count = 2;
  snapshot.issues = {{TrayIssueKind::ProfileStartFailed, "Proxy refused: 127.0.0.1:9"},
                     {TrayIssueKind::WorkflowRunFailed, "Step 3 & 4 timed out"}};
  const auto view = build_view(default_labels(), snapshot);
  ASSERT_EQ(view.icon_state, TrayIconState::Issues);
  IconImage badged{badge_icon(base->rgba, base->width, base->height, view.icon_state), base->width, base->height};

  std::vector<std::string> clicked;
  auto created = IndicatorTray::create(view, badged, dir / "icons", [&](const std::string& id) { clicked.push_back(id); });
  ASSERT_TRUE(created) << created.error();
  auto tray = *created;

  // The view's entries, with the ampersand shown once as GTK shows it.
  const std::vector<MenuLine> want = {
      {false, "Open Brindlecrest", true},
      {true, "", false},
      {false, "Profiles running: 2", false},
      {false, "\u26A0 Issues to review: 2", true},
      {false, "Workflow failed: Step 3 & 4 timed out", true},
      {false, "Profile failed to start: Proxy refused: 127.0.0.1:9", true},
      {true, "", false},
      {false, "Stop all profiles", true},
      {true, "", false},
      {false, "Quit and stop running profiles (2)", true},
  };
  EXPECT_EQ(lines_of(tray->menu()), want);
  EXPECT_EQ(tray->title(), view.tooltip);
  ASSERT_TRUE(std::filesystem::exists(tray->image_file()));

  for (std::string_view label : {"Stop all profiles", "\u26A0 Issues to review: 2", "Quit and stop running profiles (2)"})
    gtk_menu_item_activate(GTK_MENU_ITEM(item_with_label(tray->menu(), label)));
  EXPECT_EQ(clicked, (std::vector<std::string>{"tray:stop_all", "tray:view:runs:summary", "tray:quit"}));

  // Changes from a task thread land on the main thread; the picture as it is at the end.
  const auto idle = build_view(default_labels(), {});
  const auto first_image = tray->image_file();
  std::thread([&] {
    ASSERT_TRUE(tray->set_menu(idle.entries));
    ASSERT_TRUE(tray->set_tooltip(idle.tooltip));
  }).join();
  ASSERT_TRUE(pump_until([&] { return lines_of(tray->menu()).size() == 7u; }));
  EXPECT_EQ(lines_of(tray->menu())[2], (MenuLine{false, "No profiles running", false}));
  EXPECT_EQ(tray->title(), idle.tooltip);
  ASSERT_TRUE(tray->set_menu(view.entries));
  ASSERT_TRUE(tray->set_tooltip(view.tooltip));
  ASSERT_TRUE(tray->set_image(*base));
  ASSERT_TRUE(pump_until([&] { return tray->image_file() != first_image && lines_of(tray->menu()).size() == 10u; }));
  EXPECT_FALSE(std::filesystem::exists(first_image)) << "a replaced image file is removed";
  ASSERT_TRUE(tray->set_image(badged));

  // The picture: the badged icon as the panel would get it, with the menu open below it.
  ASSERT_TRUE(pump_until([&] { return tray->image_file() != first_image && tray->image_file().string().ends_with("-2.png"); }));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 140);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  GdkPixbuf* large = gdk_pixbuf_new_from_file_at_size(tray->image_file().c_str(), 96, 96, nullptr);
  ASSERT_NE(large, nullptr);
  GtkWidget* icon = gtk_image_new_from_pixbuf(large);
  gtk_box_pack_start(GTK_BOX(box), icon, FALSE, FALSE, 12);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(tray->title().c_str()), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(icon) != 0; }));
  // A menu opens on a click; this one is made up.
  GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
  click->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(icon)));
  click->button.button = 1;
  click->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_menu_popup_at_widget(GTK_MENU(tray->menu()), icon, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, click);
  gdk_event_free(click);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(gtk_widget_get_toplevel(tray->menu())) != 0; }));
  // Drawing follows mapping by a frame or two.
  const auto drawn = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  pump_until([&] { return std::chrono::steady_clock::now() >= drawn; });

  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 520, 480);
  ASSERT_NE(shot, nullptr);
  const auto artefacts = std::filesystem::path(BC_BINARY_DIR) / "test-artifacts";
  std::filesystem::create_directories(artefacts);
  const auto png = artefacts / "tray-menu.png";
  ASSERT_TRUE(gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr));
  EXPECT_TRUE(has_colour(shot, 239, 68, 68)) << "the issue badge is missing from " << png;
  g_object_unref(shot);
  gtk_menu_popdown(GTK_MENU(tray->menu()));
  g_object_unref(large);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace brindlecrest::desktop::tray
