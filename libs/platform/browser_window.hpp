#pragma once

#include <cstdint>
#include <optional>

#include "core/result.hpp"
#include "platform/platform_error.hpp"

namespace brindlecrest::platform::process {

// A top-level window of the desktop (an X11 window id on Linux).
using WindowHandle = uint64_t;

struct WindowRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// The main browser window of process `pid`: among its visible (or minimised) top-level windows
// that have no owner, in stacking order from the top, a browser window replaces an earlier
// fallback choice and the first main browser window ends the search. None when the process
// has no such window. Fails with UiAutomation only when no display can be reached.
core::Result<std::optional<WindowHandle>, PlatformError> find_browser_window(uint32_t pid);

// Restores the window from minimised or maximised state, then moves and sizes it without
// changing its stacking place. False when no window was found.
core::Result<bool, PlatformError> place_browser_window(uint32_t pid, WindowRect rect);

// Restores the window and asks for it to become the active one; the window manager may refuse.
core::Result<bool, PlatformError> focus_browser_window(uint32_t pid);

// The part of the first screen that windows may cover: the window manager's work area (without
// panels and docks) when it announces one, else the whole screen.
core::Result<WindowRect, PlatformError> screen_work_area();

}  // namespace brindlecrest::platform::process
