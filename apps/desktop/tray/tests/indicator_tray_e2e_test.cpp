// The tray icon on a real (virtual) display and a private session bus: its GTK menu from the
// view, clicks reaching the handler, changes applied from another thread, its registration with
// a panel and what it exports there, and a screenshot of the menu and the badged icon. No panel
// draws items under Xvfb, so the screenshot shows the same menu popped up under a window holding
// the same icon file the item hands to its host.

#include "desktop/tray/indicator_tray.hpp"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/async/runtime.hpp"
#include "desktop/embedded/embedded_files.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/tests/state_fixture.hpp"
#include "desktop/tray/tray_shell.hpp"
#include "desktop/tray/tray_view.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::tray {
namespace {

// One menu row in a form that can be compared whole; separators are stored with an empty label and
// as disabled, so that two of them are equal.
struct MenuLine {
  bool separator = false;
  std::string label;
  bool enabled = false;
  friend bool operator==(const MenuLine&, const MenuLine&) = default;
};

std::vector<MenuLine> lines_of(GtkWidget* menu) {
  std::vector<MenuLine> out;
  // The list is a new one to be freed here, while the widgets in it still belong to the menu.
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

// Gives null when no row has that label, and the last match when several do.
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
  // Must run on the main thread, as it turns the default main context, where the tray's queued
  // changes are waiting.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    // Drains all that is pending before `done` is asked again, so changes queued together are seen
    // together.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // A short pause keeps the wait from spinning while nothing is pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// True if one pixel anywhere comes within 2 of each channel, which absorbs small rounding: for
// 239, 68, 68 the ranges are 237 to 241 and 66 to 70.
bool has_colour(GdkPixbuf* shot, int r, int g, int b) {
  const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_read_pixels(shot);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Steps by the stride and by the channel count, so shots with and without alpha both work.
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

  // Two running profiles and two issues fill every part of the menu; the "&" in one message checks
  // the way from the doubled mark back to a single one.
  TrayRuntimeSnapshot snapshot;
  snapshot.running_count = 2;
  snapshot.issues = {{TrayIssueKind::ProfileStartFailed, "Proxy refused: 127.0.0.1:9"},
                     {TrayIssueKind::WorkflowRunFailed, "Step 3 & 4 timed out"}};
  const auto view = build_view(default_labels(), snapshot);
  ASSERT_EQ(view.icon_state, TrayIconState::Issues);
  // The badge is drawn into a copy of the base pixels, so `base` stays plain and serves as the
  // second image later on.
  IconImage badged{badge_icon(base->rgba, base->width, base->height, view.icon_state), base->width, base->height};

  // A stale file with a number this run does not reach (it uses 0 to 2), so its absence afterwards
  // shows that `create` cleared it and did not merely overwrite it.
  std::filesystem::create_directories(dir / "icons");
  { std::ofstream(dir / "icons" / "brindlecrest-tray-7.png") << "left by an earlier run"; }
  // Declared before the tray, because the handler writes to it by reference.
  std::vector<std::string> clicked;
  auto created =
      IndicatorTray::create(view, badged, dir / "icons", [&](const std::string& id) { clicked.push_back(id); });
  ASSERT_TRUE(created) << created.error().display();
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
  // No main loop has turned yet: `create` applies menu, title and image directly.
  EXPECT_EQ(lines_of(tray->menu()), want);
  EXPECT_EQ(tray->title(), view.tooltip);
  ASSERT_TRUE(std::filesystem::exists(tray->image_file()));
  EXPECT_FALSE(std::filesystem::exists(dir / "icons" / "brindlecrest-tray-7.png"));

  // Activating an item calls the handler at once, on this thread, so the ids can be compared
  // without waiting.
  for (std::string_view label :
       {"Stop all profiles", "\u26A0 Issues to review: 2", "Quit and stop running profiles (2)"})
    gtk_menu_item_activate(GTK_MENU_ITEM(item_with_label(tray->menu(), label)));
  // Ids and not labels, in the order of the picks, which shows that each row carries its own id.
  EXPECT_EQ(clicked, (std::vector<std::string>{"tray:stop_all", "tray:view:runs:summary", "tray:quit"}));

  // Changes from a task thread land on the main thread; the picture as it is at the end.
  const auto idle = build_view(default_labels(), {});
  // Number 0, the image written by `create`.
  const auto first_image = tray->image_file();
  // Joined before the wait: by then both changes are queued but not applied, since the main loop
  // has not turned. A failed ASSERT here leaves only the lambda.
  std::thread([&] {
    ASSERT_TRUE(tray->set_menu(idle.entries));
    ASSERT_TRUE(tray->set_tooltip(idle.tooltip));
  }).join();
  // Without runs and issues seven rows remain: open, the profile count, stop all and quit, with
  // three separators between them.
  ASSERT_TRUE(pump_until([&] { return lines_of(tray->menu()).size() == 7u; }));
  EXPECT_EQ(lines_of(tray->menu())[2], (MenuLine{false, "No profiles running", false}));
  // Needs no wait of its own: the title was queued right after the menu, and the pump drains both
  // before it looks.
  EXPECT_EQ(tray->title(), idle.tooltip);
  // Called on the main thread this time, yet still queued, so the wait below is needed here as
  // well.
  ASSERT_TRUE(tray->set_menu(view.entries));
  ASSERT_TRUE(tray->set_tooltip(view.tooltip));
  ASSERT_TRUE(tray->set_image(*base));
  // Ten rows are the full view again, and a changed path shows that image 1 has been swapped in.
  ASSERT_TRUE(pump_until([&] { return tray->image_file() != first_image && lines_of(tray->menu()).size() == 10u; }));
  EXPECT_FALSE(std::filesystem::exists(first_image)) << "a replaced image file is removed";
  // The third image of this tray after 0 and 1, hence the wait for a name ending in "-2.png".
  ASSERT_TRUE(tray->set_image(badged));

  // The picture: the badged icon as the panel would get it, with the menu open below it.
  ASSERT_TRUE(
      pump_until([&] { return tray->image_file() != first_image && tray->image_file().string().ends_with("-2.png"); }));
  // Stands in for the panel at the top left corner, so that the shot of the root window is sure to
  // cover it.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 140);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  // Read from the very file the item names to its host, so the shot shows what was written and not
  // the pixels in memory.
  GdkPixbuf* large = gdk_pixbuf_new_from_file_at_size(tray->image_file().c_str(), 96, 96, nullptr);
  ASSERT_NE(large, nullptr);
  GtkWidget* icon = gtk_image_new_from_pixbuf(large);
  gtk_box_pack_start(GTK_BOX(box), icon, FALSE, FALSE, 12);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(tray->title().c_str()), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  // The icon must be mapped before the menu is placed against it and before its window goes into
  // the event.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(icon) != 0; }));
  // A menu opens on a click; this one is made up.
  GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
  // The extra reference is needed because gdk_event_free releases the event's window.
  click->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(icon)));
  click->button.button = 1;
  click->button.time = GDK_CURRENT_TIME;
  // GTK looks to the event's device for the pointer it has to grab, and a hand-made event has
  // none.
  gdk_event_set_device(click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_menu_popup_at_widget(GTK_MENU(tray->menu()), icon, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, click);
  gdk_event_free(click);
  // The menu sits in a popup window of its own, so it is that toplevel whose mapping counts.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(gtk_widget_get_toplevel(tray->menu())) != 0; }));
  // Drawing follows mapping by a frame or two.
  const auto drawn = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  // The condition is the clock itself: unlike a plain sleep, this keeps the main loop drawing for
  // the 300 ms.
  pump_until([&] { return std::chrono::steady_clock::now() >= drawn; });

  // Takes the root window and not the test's own, because the menu is a separate window on top.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 520, 480);
  ASSERT_NE(shot, nullptr);
  const auto artefacts = std::filesystem::path(BC_BINARY_DIR) / "test-artifacts";
  std::filesystem::create_directories(artefacts);
  const auto png = artefacts / "tray-menu.png";
  ASSERT_TRUE(gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr));
  // Looks for the badge's red anywhere in the shot, after the file is saved, so a failure leaves
  // the picture to look at.
  EXPECT_TRUE(has_colour(shot, 239, 68, 68)) << "the issue badge is missing from " << png;
  g_object_unref(shot);
  // Closed before the window it hangs from is destroyed.
  gtk_menu_popdown(GTK_MENU(tray->menu()));
  g_object_unref(large);
  gtk_widget_destroy(window);
}

// A status-notifier watcher and host of our own on the session bus, as a desktop panel would
// run one, on a thread and connection of its own (the item lives on the main thread, and the
// application asks the watcher synchronously from there).
class FakeWatcher {
 public:
  // Returns only once the name has been won or refused, so a tray made afterwards finds the
  // watcher on the bus.
  FakeWatcher() : thread_([this] { run(); }) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~FakeWatcher() {
    // Quits the loop through its own context and then joins, so the thread is finished before the
    // members it uses are destroyed.
    g_main_context_invoke(
        ctx_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  // False when there is no session bus or the name could not be taken.
  bool owned() const {
    std::lock_guard lock(mu_);
    return owned_;
  }
  // The registered item's bus name and object path, once it has registered.
  std::optional<std::pair<std::string, std::string>> item() const {
    // Returns a copy under the lock, since the watcher's thread may replace the item meanwhile.
    std::lock_guard lock(mu_);
    return item_;
  }

 private:
  void run() {
    ctx_ = g_main_context_new();
    // GDBus delivers callbacks to the context that is the thread's default when objects and names
    // are registered; without this push they would go to the main thread.
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The shared session connection is not used, as the application in this process has that one.
    // A connection opened by address must ask for the message-bus handshake itself to get a bus
    // name.
    GDBusConnection* bus = address
                               ? g_dbus_connection_new_for_address_sync(
                                     address,
                                     static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                     nullptr, nullptr, nullptr)
                               : nullptr;
    g_free(address);
    GDBusNodeInfo* info = nullptr;
    guint object = 0, owner = 0;
    if (bus) {
      static constexpr const char* kXml =
          "<node><interface name='org.kde.StatusNotifierWatcher'>"
          "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
          "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
          "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
          "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
          "<property name='ProtocolVersion' type='i' access='read'/>"
          "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
          "<signal name='StatusNotifierHostRegistered'/>"
          "</interface></node>";
      info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      // No setter, as the interface above declares its properties read-only.
      static const GDBusInterfaceVTable vtable = {&FakeWatcher::on_call, &FakeWatcher::on_get, nullptr, {}};
      // Registered before the name is requested, so whoever sees the name already finds the object
      // behind it.
      object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                                 nullptr, nullptr);
      // The second callback also comes when the name cannot be had, so one of the two wakes the
      // constructor.
      owner = g_bus_own_name_on_connection(
          bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->set_ready(true); },
          +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->set_ready(false); },
          this, nullptr);
    } else {
      // Nothing would call back without a bus, and the constructor would wait for ever.
      set_ready(false);
    }
    // Runs without a bus too, so that the destructor has a loop to quit in both cases.
    g_main_loop_run(loop_);
    // Undone in reverse order; an id of 0 means that step did not happen.
    if (owner) g_bus_unown_name(owner);
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (info) g_dbus_node_info_unref(info);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(ctx_);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  // May be called again if the name is lost later: `ready_` stays true while `owned_` turns false.
  void set_ready(bool owned) {
    std::lock_guard lock(mu_);
    owned_ = owned;
    ready_ = true;
    cv_.notify_all();
  }

  // Runs on the watcher's thread, hence the lock around `item_`.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      // "&s" lends a pointer into `params`, so the strings are copied before the call is answered.
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      // An item names either its object path (on the sender) or a bus name (at the usual path).
      const bool path = service && service[0] == '/';
      std::lock_guard lock(self->mu_);
      // "/a/item" sent by ":1.5" is kept as {":1.5", "/a/item"}, and the bus name
      // "org.example.Item" as {"org.example.Item", "/StatusNotifierItem"}.
      self->item_ =
          std::pair{std::string(path ? sender : service), std::string(path ? service : "/StatusNotifierItem")};
    }
    // A null value is sent as an empty tuple, which fits both methods since neither returns
    // anything. A host's registration ends here as well, without being recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    const std::string_view p = property;
    // Claims a host although nothing draws items, so the application's check finds one.
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    // The one property left is the list of items: empty before a registration, afterwards a single
    // string of bus name and path joined.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mu_);
    if (self->item_) g_variant_builder_add(&items, "s", (self->item_->first + self->item_->second).c_str());
    return g_variant_builder_end(&items);
  }

  // Guards `ready_`, `owned_` and `item_`, which both threads use.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::optional<std::pair<std::string, std::string>> item_;
  // Set on the watcher's thread before it reports ready; the constructor's wait makes them visible
  // to the destructor.
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Declared last, so the mutex, the condition and the flags exist before the thread that uses
  // them starts.
  std::thread thread_;
};

// One D-Bus call to the item, answered while the main loop turns (the item lives on it).
GVariant* call_item(const FakeWatcher& watcher, const std::string& path, const char* iface, const char* method,
                    GVariant* params) {
  // Lives on this stack frame, which the callback writes to. The call gives up after 5 s and the
  // pump after 10 s, so the callback has its turn before the frame is left.
  struct Reply {
    GVariant* value = nullptr;
    bool done = false;
  } reply;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Asynchronous on purpose: a blocking call would stop the very loop that has to answer it. The
  // item must have registered by now, as its name is read without a check.
  g_dbus_connection_call(
      bus, watcher.item()->first.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        r->done = true;
      },
      &reply);
  (void)pump_until([&] { return reply.done; });
  g_object_unref(bus);
  // The caller owns the value and must unref it; null stands for an error or a timeout.
  return reply.value;
}

// Problems come back as marked text, so a failed comparison prints what went wrong.
std::string item_property(const FakeWatcher& watcher, const char* property) {
  GVariant* reply = call_item(watcher, watcher.item()->second, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
  if (!reply) return "<no answer>";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The menu is given as an object path, which g_variant_get_string reads like a string.
  const bool text =
      g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH);
  // Copied before the unrefs below, since the characters belong to `value`.
  std::string out = text ? g_variant_get_string(value, nullptr) : "<not text>";
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// The id is what a click event has to name; the label is what the checks compare.
struct ExportedItem {
  int id = 0;
  std::string label;  // "-" for a separator
};

// The top level of the menu the item exports, in order.
std::vector<ExportedItem> exported_menu(const FakeWatcher& watcher, const std::string& menu_path) {
  std::vector<ExportedItem> out;
  // Parent 0 is the root, depth 1 stops at its direct children, and an empty list of names asks
  // for all properties.
  GVariant* reply = call_item(watcher, menu_path, "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)));
  // Empty when no answer came, so a caller that polls simply tries again.
  if (!reply) return out;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  // A layout node is id, properties, children; index 2 holds the children.
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child is wrapped in a variant of its own and has to be unboxed before its fields can be
    // read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
    const gchar* type = nullptr;
    const gchar* label = nullptr;
    // Separators are recognised by their "type" property; a row with neither that type nor a label
    // is left out.
    if (g_variant_lookup(props, "type", "&s", &type) && std::string_view(type) == "separator") {
      out.push_back({id, "-"});
    } else if (g_variant_lookup(props, "label", "&s", &label)) {
      out.push_back({id, label});
    }
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

std::vector<std::string> labels_of(const std::vector<ExportedItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.label);
  return out;
}

// What a panel sends when the user picks an item.
void click(const FakeWatcher& watcher, const std::string& menu_path, const std::vector<ExportedItem>& items,
           std::string_view label) {
  // Picks the first row whose label matches exactly and sends its id, so `items` must come from a
  // fresh read of the menu.
  for (const auto& i : items) {
    if (i.label != label) continue;
    // A reply means only that the event arrived; what the handler sets off may still need the loop
    // to turn, so callers wait for the effect.
    GVariant* reply = call_item(watcher, menu_path, "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", i.id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    return;
  }
  // Does not end the test by itself; the wait that follows the click would then fail too.
  ADD_FAILURE() << "no item " << label;
}

// The tray as the application builds it, seen from a panel: it registers and exports its title,
// icon and menu; the panel's clicks reach the handlers; a recorded failure shows in the exported
// menu without waiting for the periodic refresh. (One panel per process: the item library keeps
// to the first watcher it met.)
TEST(TrayCreate, RegistersWithAPanelExportsTheViewAndTakesItsClicks) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  FakeWatcher watcher;
  // Ends here without a bus, because nothing below could register.
  if (!watcher.owned()) GTEST_SKIP() << "no session bus";
  // A blocking call from this thread, which works because the watcher answers from its own.
  EXPECT_TRUE(status_notifier_host_present());
  brindlecrest::testing::TempDir dir;
  auto made = AppState::create(dir.path());
  ASSERT_TRUE(made) << made.error().display();
  auto state = *made;
  core::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  auto app = std::make_shared<desktop::testing::RecordingApp>();
  // Counts how often the handlers ask for the window to be shown.
  int shown = 0;
  auto handlers = menu_handlers(runtime, desktop::testing::tray_deps_of(state), app, [&] { ++shown; },
                                []() -> boost::asio::awaitable<std::uint32_t> { co_return 0; });
  auto created = create(runtime, desktop::testing::tray_deps_of(state), load_base_icon(*embedded::embedded_files()), dir / "tray", std::move(handlers));
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_TRUE(state->tray_state()->available.load());
  // The registration is made while the main loop turns, so the properties can be read only after
  // this wait.
  ASSERT_TRUE(pump_until([&] { return watcher.item().has_value(); }));
  EXPECT_EQ(item_property(watcher, "Title"), current_view(desktop::testing::tray_deps_of(state)).tooltip);
  EXPECT_EQ(item_property(watcher, "IconThemePath"), (dir / "tray").string());
  // Folder, name and ".png" put together again must give an existing file, the reverse of how the
  // tray splits the path.
  const auto icon = item_property(watcher, "IconName");
  EXPECT_TRUE(std::filesystem::exists(dir / "tray" / (icon + ".png"))) << icon;
  const auto menu = item_property(watcher, "Menu");
  // Read over the bus and not from the GTK widgets, so this is the menu as a panel receives it.
  EXPECT_EQ(labels_of(exported_menu(watcher, menu)),
            (std::vector<std::string>{"Open Brindlecrest", "-", "No profiles running", "-", "Stop all profiles", "-",
                                      "Quit Brindlecrest"}));

  click(watcher, menu, exported_menu(watcher, menu), "Open Brindlecrest");
  ASSERT_TRUE(pump_until([&] { return shown == 1; }));

  // An issue adds two rows, the summary and its own text, so the seven rows become nine.
  state->tray_state()->record_issue({TrayIssueKind::WorkflowRunFailed, "Step 2 timed out"});
  std::vector<ExportedItem> items;
  // The read menu is stored inside the condition, so the checks and the click below use the very
  // reading that had nine rows.
  ASSERT_TRUE(pump_until([&] { return (items = exported_menu(watcher, menu)).size() == 9u; }));
  EXPECT_EQ(labels_of(items)[4], "Workflow failed: Step 2 timed out");
  click(watcher, menu, items, "\u26A0 Issues to review: 1");
  // Picking the summary clears the recorded issue, which takes both rows away again.
  ASSERT_TRUE(pump_until([&] { return exported_menu(watcher, menu).size() == 7u; })) << "the issue stayed queued";
  // One for "Open Brindlecrest" and one for the issues row, which shows the window as well as
  // sending the page to go to.
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(app->events(), (std::vector<std::string>{R"(tray:navigate {"target":"runs"})"}));

  click(watcher, menu, exported_menu(watcher, menu), "Quit Brindlecrest");
  // The exit is waited for, as the quit handler need not be done when the click is answered.
  ASSERT_TRUE(pump_until([&] { return !app->exits().empty(); }));
  EXPECT_EQ(app->exits(), std::vector<int>{0});

  // The work is told to stop and then aborted before the runtime that carries it is shut down.
  state->shutdown().stopping.cancel();
  state->abort_background_work();
  runtime.shutdown();
}

}  // namespace
}  // namespace brindlecrest::desktop::tray
