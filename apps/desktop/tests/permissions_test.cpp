#include "desktop/context/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop/context/app_config.hpp"
#include "desktop/context/app_context.hpp"

namespace brindlecrest::desktop::context {
namespace {

// The whole catalogue of the shell's built-in command families, against which the admitted
// table is checked: every family allows and denies each of its commands through one permission
// each; default sets name "allow-" permissions (or, for "core", other families' sets).
struct Family {
  std::string name;
  std::vector<std::string> commands;
  std::vector<std::string> default_set;
};

std::vector<std::string> allow_all(const std::vector<std::string>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(permission_identifier(true, c));
  return out;
}

const std::vector<Family>& catalogue() {
  static const std::vector<Family> families = [] {
    std::vector<Family> f;
    f.push_back(
        {"core",
         {},
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
          "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}});
    f.push_back({"core:app",
                 {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
                  "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
                  "set_dock_visibility", "shell_version", "supports_multiple_windows", "version"},
                 {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
                  "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}});
    f.push_back({"core:event",
                 {"emit", "emit_to", "listen", "unlisten"},
                 {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}});
    f.push_back({"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}});
    f.push_back({"core:menu",
                 {"append",
                  "create_default",
                  "get",
                  "insert",
                  "is_checked",
                  "is_enabled",
                  "items",
                  "new",
                  "popup",
                  "prepend",
                  "remove",
                  "remove_at",
                  "set_accelerator",
                  "set_as_app_menu",
                  "set_as_help_menu_for_nsapp",
                  "set_as_window_menu",
                  "set_as_windows_menu_for_nsapp",
                  "set_checked",
                  "set_enabled",
                  "set_icon",
                  "set_text",
                  "text"},
                 {}});
    f.push_back({"core:path",
                 {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
                 {}});
    f.push_back({"core:resources", {"close"}, {}});
    f.push_back(
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {}});
    f.push_back(
        {"core:webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
          "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
          "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
          "webview_hide", "webview_position", "webview_show", "webview_size"},
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}});
    f.push_back({"core:window",
                 {"activity_name",
                  "available_monitors",
                  "center",
                  "close",
                  "create",
                  "current_monitor",
                  "cursor_position",
                  "destroy",
                  "get_all_windows",
                  "hide",
                  "inner_position",
                  "inner_size",
                  "internal_toggle_maximize",
                  "is_always_on_top",
                  "is_closable",
                  "is_decorated",
                  "is_enabled",
                  "is_focused",
                  "is_fullscreen",
                  "is_maximizable",
                  "is_maximized",
                  "is_minimizable",
                  "is_minimized",
                  "is_resizable",
                  "is_visible",
                  "maximize",
                  "minimize",
                  "monitor_from_point",
                  "outer_position",
                  "outer_size",
                  "primary_monitor",
                  "request_user_attention",
                  "scale_factor",
                  "scene_identifier",
                  "set_always_on_bottom",
                  "set_always_on_top",
                  "set_background_color",
                  "set_badge_count",
                  "set_badge_label",
                  "set_closable",
                  "set_content_protected",
                  "set_cursor_grab",
                  "set_cursor_icon",
                  "set_cursor_position",
                  "set_cursor_visible",
                  "set_decorations",
                  "set_effects",
                  "set_enabled",
                  "set_focus",
                  "set_focusable",
                  "set_fullscreen",
                  "set_fullscreen_on_monitor",
                  "set_icon",
                  "set_ignore_cursor_events",
                  "set_max_size",
                  "set_maximizable",
                  "set_min_size",
                  "set_minimizable",
                  "set_overlay_icon",
                  "set_position",
                  "set_progress_bar",
                  "set_resizable",
                  "set_shadow",
                  "set_simple_fullscreen",
                  "set_size",
                  "set_size_constraints",
                  "set_skip_taskbar",
                  "set_theme",
                  "set_title",
                  "set_title_bar_style",
                  "set_visible_on_all_workspaces",
                  "show",
                  "start_dragging",
                  "start_resize_dragging",
                  "theme",
                  "title",
                  "toggle_maximize",
                  "unmaximize",
                  "unminimize"},
                 {"allow-get-all-windows",    "allow-scale-factor",
                  "allow-inner-position",     "allow-outer-position",
                  "allow-inner-size",         "allow-outer-size",
                  "allow-is-fullscreen",      "allow-is-minimized",
                  "allow-is-maximized",       "allow-is-focused",
                  "allow-is-decorated",       "allow-is-resizable",
                  "allow-is-maximizable",     "allow-is-minimizable",
                  "allow-is-closable",        "allow-is-visible",
                  "allow-is-enabled",         "allow-title",
                  "allow-current-monitor",    "allow-primary-monitor",
                  "allow-monitor-from-point", "allow-available-monitors",
                  "allow-cursor-position",    "allow-theme",
                  "allow-is-always-on-top",   "allow-activity-name",
                  "allow-scene-identifier",   "allow-internal-toggle-maximize"}});
    f.push_back({"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"allow-get-current"}});
    f.push_back({"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"allow-open"}});
    f.push_back({"updater",
                 {"check", "download", "download_and_install", "install"},
                 {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}});
    // Families whose default set allows every command, in any order the set lists them.
    for (auto& fam : f)
      if (fam.default_set.empty() && !fam.commands.empty()) fam.default_set = allow_all(fam.commands);
    return f;
  }();
  return families;
}

const Family* family_named(std::string_view name) {
  for (const auto& f : catalogue())
    if (f.name == name) return &f;
  return nullptr;
}

// Expands a qualified permission or set into command keys, the way a capability grant resolves.
void expand(std::string_view qualified, std::set<std::string>& keys) {
  const auto id = split_qualified(qualified);
  const Family* family = family_named(id.family);
  ASSERT_NE(family, nullptr) << qualified;
  if (id.identifier == "default") {
    for (const auto& member : family->default_set)
      expand(member.find(':') == std::string::npos ? family->name + ":" + member : member, keys);
    return;
  }
  for (const auto& command : family->commands) {
    if (permission_identifier(true, command) == id.identifier) {
      keys.insert(command_key(family->name, command));
      return;
    }
  }
  FAIL() << "no permission " << qualified;
}

PermissionAuthority authority() {
  auto built = PermissionAuthority::build();
  EXPECT_TRUE(built) << built.error().display();
  return std::move(*built);
}

TEST(PermissionCatalogue, IdentifierFormsSplitAtTheLastColonAndDropCore) {
  EXPECT_EQ(split_qualified("core:resources:default").family, "core:resources");
  EXPECT_EQ(split_qualified("core:resources:default").identifier, "default");
  EXPECT_EQ(command_key("core:app", "version"), "plugin:app|version");
  EXPECT_EQ(command_key("shell", "open"), "plugin:shell|open");
  EXPECT_EQ(permission_identifier(true, "fetch_data_store_identifiers"), "allow-fetch-data-store-identifiers");
  EXPECT_EQ(permission_identifier(false, "set_app_theme"), "deny-set-app-theme");
}

TEST(PermissionCatalogue, AdmittedTableIsWhatTheThreeGrantsResolveTo) {
  std::set<std::string> every_window;
  expand("core:default", every_window);
  EXPECT_EQ(every_window.size(), 92u);

  std::set<std::string> main_only;
  expand("shell:default", main_only);
  expand("updater:default", main_only);
  expand("core:window:allow-destroy", main_only);
  EXPECT_EQ(main_only.size(), 6u);

  const auto auth = authority();
  std::size_t entries = 0;
  std::set<std::string> seen;
  for (const auto& [key, list] : auth.allowed()) {
    seen.insert(key);
    entries += list.size();
    std::vector<std::string> windows;
    for (const auto& e : list) {
      EXPECT_FALSE(e.remote_url) << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
      EXPECT_FALSE(e.scope_id) << key;
      ASSERT_EQ(e.windows.size(), 1u) << key;
      windows.push_back(e.windows[0].text());
    }
    if (main_only.contains(key)) {
      EXPECT_EQ(windows, std::vector<std::string>({"main"})) << key;
    } else {
      EXPECT_TRUE(every_window.contains(key)) << key;
      EXPECT_EQ(windows, std::vector<std::string>({"automation", "inspector", "main"})) << key;
    }
  }
  EXPECT_EQ(seen.size(), 98u);
  EXPECT_EQ(entries, 282u);
  EXPECT_TRUE(auth.denied().empty());
  EXPECT_FALSE(auth.checks_own_commands());
  for (const auto& k : every_window) EXPECT_TRUE(seen.contains(k)) << k;
}

TEST(PermissionCatalogue, FamiliesHoldTwoPermissionsPerCommand) {
  std::size_t permissions = 0;
  for (const auto& f : catalogue()) permissions += 2 * f.commands.size();
  EXPECT_EQ(permissions, 356u);
  EXPECT_EQ(catalogue().size(), 13u);
}

TEST(PermissionAuthority, AdmitsByWholeCaseSensitiveWindowLabelAndLocalPage) {
  const auto auth = authority();
  struct Case {
    std::string_view command;
    std::string_view window;
    bool local;
    bool admitted;
  } const cases[] = {
      {"plugin:app|version", "main", true, true},
      {"plugin:app|version", "automation", true, true},
      {"plugin:window|title", "inspector", true, true},
      {"plugin:shell|open", "main", true, true},
      {"plugin:shell|open", "automation", true, false},
      {"plugin:shell|open", "inspector", true, false},
      {"plugin:updater|install", "inspector", true, false},
      {"plugin:window|destroy", "main", true, true},
      {"plugin:window|destroy", "automation", true, false},
      {"plugin:window|title", "Main", true, false},
      {"plugin:window|title", "main2", true, false},
      {"plugin:window|title", "xmain", true, false},
      {"plugin:window|title", "main", false, false},  // remote page
      {"plugin:app|exit", "main", true, false},       // allowed in the catalogue, granted to no window
      {"plugin:app|app_hide", "main", true, false},
      {"plugin:window|close", "main", true, false},
      {"plugin:window|minimize", "main", true, false},
      {"plugin:webview|create_webview_window", "main", true, false},
      {"plugin:shell|execute", "main", true, false},
      {"plugin:deep-link|get_current", "main", true, false},
      {"plugin:window|is-visible", "main", true, false},  // hyphens are not a command name
      {"plugin:core:app|version", "main", true, false},   // the key drops "core:"
      {"list_profiles", "main", true, true},              // own command from our own page
      {"list_profiles", "main", false, false},            // own command from a remote page
      {kChannelFetchCommand, "anything", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.window) + (c.local ? "" : " (remote)"));
    auto admitted = auth.admit(c.command, CallSite{c.window, c.window, c.local, "https://example.com/"});
    EXPECT_EQ(static_cast<bool>(admitted), c.admitted);
    if (!admitted) {
      EXPECT_NE(admitted.error().display().find(c.command), std::string::npos);
    }
  }
}

TEST(PermissionAuthority, WebviewLabelAloneAdmitsNothing) {
  const auto auth = authority();
  EXPECT_FALSE(auth.admit("plugin:app|version", CallSite{"other", "main", true, ""}));
  auto admitted = auth.admit("plugin:app|version", CallSite{"main", "other", true, ""});
  ASSERT_TRUE(admitted);
  ASSERT_EQ(admitted->size(), 1u);
  EXPECT_EQ((*admitted)[0]->windows[0].text(), "main");
}

TEST(LabelPattern, MatchesWholeLabelWithWildcardsAndRefusesUnclosedClass) {
  auto star = LabelPattern::compile("auto*");
  ASSERT_TRUE(star);
  EXPECT_TRUE(star->matches("automation"));
  EXPECT_FALSE(star->matches("xautomation"));
  auto cls = LabelPattern::compile("m[a-c]in");
  ASSERT_TRUE(cls);
  EXPECT_TRUE(cls->matches("main"));
  EXPECT_FALSE(cls->matches("mdin"));
  EXPECT_FALSE(LabelPattern::compile("m[ain"));
}

TEST(AppConfig, PolicyAdmitsOnlyTheBridgeOriginAndOneMainWindow) {
  const std::string plain = content_security_policy();
  EXPECT_EQ(plain,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' asset: https://asset.localhost blob: data:; font-src 'self' data:; "
            "connect-src 'self' ipc: wss:;");
  const std::string bridged = content_security_policy("http://127.0.0.1:4711");
  EXPECT_NE(bridged.find("connect-src 'self' ipc: http://127.0.0.1:4711 ws://127.0.0.1:4711 wss:;"), std::string::npos);
  EXPECT_EQ(bridged.find("localhost:*"), std::string::npos);

  auto config = build_app_config();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->windows.size(), 1u);
  const auto& w = config->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_LT(w.min_width, w.width);
  EXPECT_LT(w.min_height, w.height);
  EXPECT_EQ(config->plugins.size(), 2u);
  EXPECT_EQ(config->plugin("shell"), nullptr);
  const auto* updater = config->plugin("updater");
  ASSERT_NE(updater, nullptr);
  ASSERT_NE(updater->find("windows"), nullptr);
  EXPECT_NE(updater->find("windows")->find("installMode"), nullptr);
  EXPECT_EQ(updater->find("installMode"), nullptr);
}

TEST(AppContext, BuildsOnItsOwnThreadWithTheProductVersion) {
  auto made = create_application_context(nullptr);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->package.name, "Brindlecrest");
  EXPECT_EQ(made->package.package_name, "brindlecrest-desktop");
  EXPECT_TRUE(made->package.version.pre_release.empty());
  EXPECT_EQ(made->authority.allowed().size(), 98u);

  struct Case {
    std::string_view text;
    bool ok;
  } const versions[] = {{"0.5.0", true},   {"1.2.3-rc.1+abc", true}, {"1.2", false},
                        {"01.2.3", false}, {"1.2.3-", false},        {"1.x.3", false}};
  for (const auto& c : versions) EXPECT_EQ(static_cast<bool>(parse_version(c.text)), c.ok) << c.text;
  auto v = parse_version("1.2.3-rc.1+abc");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, "rc.1");
  EXPECT_EQ(v->build, "abc");
}

}  // namespace
}  // namespace brindlecrest::desktop::context
