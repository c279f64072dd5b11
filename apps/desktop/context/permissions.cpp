#include "desktop/context/permissions.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace brindlecrest::desktop::context {

namespace {

// Built-in commands any of the three windows may call.
constexpr std::string_view kEveryWindowKeys[] = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|shell_version",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

// Built-in commands only the main window may call: they reach outside the window.
constexpr std::string_view kMainOnlyKeys[] = {
    "plugin:shell|open",      "plugin:updater|check",  "plugin:updater|download", "plugin:updater|download_and_install",
    "plugin:updater|install", "plugin:window|destroy",
};

bool has_unclosed_bracket(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '[') {
      std::size_t j = i + 1;
      if (j < text.size() && (text[j] == '!' || text[j] == '^')) ++j;
      if (j < text.size() && text[j] == ']') ++j;
      while (j < text.size() && text[j] != ']') ++j;
      if (j >= text.size()) return true;
      i = j;
    }
  }
  return false;
}

bool matches_any(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const LabelPattern& p) { return p.matches(label); });
}

bool context_matches(const ResolvedEntry& entry, const CallSite& site) {
  if (!entry.remote_url) return site.local;
  return !site.local && fnmatch(entry.remote_url->c_str(), std::string(site.url).c_str(), 0) == 0;
}

core::Result<ResolvedEntry, ContextError> local_entry(std::string_view window) {
  auto pattern = LabelPattern::compile(window);
  if (!pattern) return core::Err(pattern.error());
  ResolvedEntry entry;
  entry.windows.push_back(std::move(*pattern));
  return entry;
}

}  // namespace

std::string command_key(std::string_view family, std::string_view command) {
  if (family.starts_with("core:")) family.remove_prefix(5);
  std::string key = "plugin:";
  key.append(family).append("|").append(command);
  return key;
}

std::string permission_identifier(bool allow, std::string_view command) {
  std::string id = allow ? "allow-" : "deny-";
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

QualifiedIdentifier split_qualified(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return {"", std::string(text)};
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

core::Result<LabelPattern, ContextError> LabelPattern::compile(std::string_view text) {
  if (has_unclosed_bracket(text)) return core::Err(ContextError{ContextError::Kind::UnclosedClass, std::string(text)});
  return LabelPattern(std::string(text));
}

bool LabelPattern::matches(std::string_view label) const {
  // No FNM_PATHNAME or FNM_CASEFOLD: the whole label, byte for byte.
  return fnmatch(text_.c_str(), std::string(label).c_str(), 0) == 0;
}

std::string AccessRefused::display() const { return "Command " + command + " not allowed by the window's permissions"; }

core::Result<PermissionAuthority, ContextError> PermissionAuthority::build() {
  PermissionAuthority authority;
  for (std::string_view key : kEveryWindowKeys) {
    std::vector<ResolvedEntry> entries;
    for (std::string_view window : kCapabilityWindows) {
      auto entry = local_entry(window);
      if (!entry) return core::Err(entry.error());
      entries.push_back(std::move(*entry));
    }
    authority.allowed_.emplace(std::string(key), std::move(entries));
  }
  for (std::string_view key : kMainOnlyKeys) {
    auto entry = local_entry("main");
    if (!entry) return core::Err(entry.error());
    std::vector<ResolvedEntry> entries;
    entries.push_back(std::move(*entry));
    authority.allowed_.emplace(std::string(key), std::move(entries));
  }
  return authority;
}

core::Result<std::vector<const ResolvedEntry*>, AccessRefused> PermissionAuthority::admit(std::string_view command,
                                                                                          const CallSite& site) const {
  const bool built_in = command.starts_with("plugin:");
  if (built_in && command == kChannelFetchCommand) return std::vector<const ResolvedEntry*>{};
  if (!built_in && site.local && !check_own_commands_) return std::vector<const ResolvedEntry*>{};
  const AccessRefused refused{std::string(command)};
  if (auto denied = denied_.find(command); denied != denied_.end()) {
    for (const auto& entry : denied->second)
      if (context_matches(entry, site)) return core::Err(refused);
  }
  auto allowed = allowed_.find(command);
  if (allowed == allowed_.end()) return core::Err(refused);
  std::vector<const ResolvedEntry*> admitting;
  for (const auto& entry : allowed->second) {
    if (!context_matches(entry, site)) continue;
    if (matches_any(entry.webviews, site.webview_label) || matches_any(entry.windows, site.window_label))
      admitting.push_back(&entry);
  }
  if (admitting.empty()) return core::Err(refused);
  return admitting;
}

}  // namespace brindlecrest::desktop::context
