#pragma once

// What the tray decides from its state: the running count it shows, whether closing a window
// hides it, and what the front end is told of the issues the user has now seen.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/dto/event_payloads.hpp"
#include "desktop/services/system/tray_state.hpp"
#include "desktop/tray/tray_view.hpp"

namespace brindlecrest::desktop::tray {

// How many profiles run or are starting: running sessions plus starting profiles without one.
std::uint64_t running_count(const std::vector<std::string>& running, const std::vector<std::string>& starting);

// Whether closing the window labelled `label` hides it to the tray. `setting` is the stored
// close_to_tray choice, or none when the settings could not be read (the default applies).
bool close_to_tray(std::string_view label, bool tray_available, bool shutting_down, std::optional<bool> setting);

// The "tray:issues-seen" payload for the issues drained when the main window came back, or
// none when none was waiting.
std::optional<dto::TrayIssuesSeenEvent> issues_seen(const std::vector<TrayIssue>& drained);

}  // namespace brindlecrest::desktop::tray
