#pragma once

// One input the master made, as the synchronizer numbers it and hands it to every slave.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecrest::browser::sync {

using Clock = std::chrono::steady_clock;

enum class EventKind : std::uint8_t {
  MouseMove,
  MouseDown,
  MouseUp,
  Wheel,
  KeyDown,
  KeyUp,
  Text,          // text the master's page received as typed or composed text
  Navigate,      // the master's tab moved to `text` (the URL); see NavigationKind
  TabOpened,     // a tab of the master (a popup, or one it had at the start)
  TabClosed,
  Scroll,        // the tab's scroll position once scrolling settled (x, y)
  DialogClosed,  // the master answered a JavaScript dialog: accept in `accept`, prompt text in `text`
};

enum class NavigationKind : std::uint8_t {
  Load,      // the address bar, a bookmark, an automation: slaves go there too
  Reload,
  History,   // back or forward by `history_delta` entries
  Followed,  // the page's own input led there: slaves get there by the same input
};

// Modifier bits as DevTools numbers them.
inline constexpr std::uint8_t kAlt = 1;
inline constexpr std::uint8_t kCtrl = 2;
inline constexpr std::uint8_t kMeta = 4;
inline constexpr std::uint8_t kShift = 8;

struct InputEvent {
  std::uint64_t sequence = 0;  // 0 for what a slave makes up itself while restoring
  EventKind kind = EventKind::MouseMove;
  std::uint32_t tab = 0;  // the master's tab, numbered in the order the capture met them
  Clock::time_point captured_at{};

  double x = 0;  // viewport CSS pixels; the scroll position for Scroll
  double y = 0;
  double delta_x = 0;  // wheel, in pixels
  double delta_y = 0;
  std::uint8_t button = 0;   // as DOM numbers it: 0 left, 1 middle, 2 right, 3 back, 4 forward
  std::uint8_t buttons = 0;  // pressed buttons, DOM bit mask
  std::uint8_t click_count = 0;
  std::uint8_t modifiers = 0;

  std::string key;  // DOM key and code
  std::string code;
  std::int32_t key_code = 0;  // DOM keyCode (the Windows virtual key)
  std::uint8_t location = 0;
  bool repeat = false;
  bool composing = false;

  std::string text;  // Text, DialogClosed's prompt text; the URL for Navigate and TabOpened
  NavigationKind navigation = NavigationKind::Load;
  std::int32_t history_delta = 0;
  bool initial = false;  // TabOpened for a tab that was open when the capture began
  bool accept = false;
};

// Reads one report of the capture script. None for anything that is not a well-formed report
// (wrong type, a number out of range, an over-long text); the page is not trusted to send one.
std::optional<InputEvent> parse_page_report(std::string_view payload);

std::string_view kind_name(EventKind kind);

}  // namespace brindlecrest::browser::sync
