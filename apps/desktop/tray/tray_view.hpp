#pragma once

// What the tray shows, computed from its texts and a snapshot of the application: tooltip,
// menu entries and icon state, the menu id grammar, and the status badge drawn onto the icon.
// Everything here is a pure function of its arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "desktop/dto/tray_records.hpp"
#include "desktop/services/system/tray_state.hpp"
#include "desktop/tray/tray_error.hpp"

namespace brindlecrest::desktop::tray {

using dto::TrayIssueKind;
using dto::TrayLabels;
using dto::TrayNavTarget;
// What the tray shows is kept below it, where the state that owns it and the events that fill it
// reach it too.
using services::default_labels;
using services::TrayIssue;
using services::TrayState;

inline constexpr std::size_t kMaxLabelChars = 160;
inline constexpr std::size_t kMaxMenuChars = 72;
inline constexpr std::size_t kMaxTooltipChars = 120;
inline constexpr std::size_t kMenuIssues = 3;

struct TrayRuntimeSnapshot {
  std::vector<TrayIssue> issues;  // oldest first
  std::uint64_t running_count = 0;
};

enum class TrayIconState : std::uint8_t { Idle = 0, Running = 1, Issues = 2 };

struct TrayMenuEntry {
  bool separator = false;
  std::string id;
  std::string label;
  bool enabled = false;

  static TrayMenuEntry make_separator() { return {true, {}, {}, false}; }
  static TrayMenuEntry item(std::string id, std::string label, bool enabled) {
    return {false, std::move(id), std::move(label), enabled};
  }
  friend bool operator==(const TrayMenuEntry& a, const TrayMenuEntry& b) {
    if (a.separator || b.separator) return a.separator == b.separator;
    return a.enabled == b.enabled && a.id == b.id && a.label == b.label;
  }
};

struct TrayView {
  std::string tooltip;
  std::vector<TrayMenuEntry> entries;
  TrayIconState icon_state = TrayIconState::Idle;
  friend bool operator==(const TrayView&, const TrayView&) = default;
};

struct TrayMenuAction {
  enum class Kind : std::uint8_t { View, Open, StopAll, Quit };
  Kind kind = Kind::Open;
  TrayNavTarget target = TrayNavTarget::Profiles;  // for View only

  // None for ids that do nothing ("tray:status" and anything unknown).
  static std::optional<TrayMenuAction> parse(std::string_view id);
  friend bool operator==(const TrayMenuAction&, const TrayMenuAction&) = default;
};

// The first invalid field in declaration order: "Tray label `field` is empty" or "Tray label
// `field` is longer than 160 characters" (characters, not bytes).
core::Result<void, TrayLabelError> validate(const TrayLabels& labels);

std::string_view page_name(TrayNavTarget target);

// Replaces every "{{key}}", left to right without overlap.
std::string fill_placeholder(std::string_view text, std::string_view key, std::string_view value);
// Folds runs of white space to one blank and trims; longer than `max` characters it ends in "…".
std::string truncate_label(std::string_view text, std::size_t max);
// Shortened to 72 characters, then "&" doubled so the menu shows it instead of an access key.
std::string menu_label(std::string_view text);

TrayView build_view(const TrayLabels& labels, const TrayRuntimeSnapshot& snapshot);

// The covered fraction (in sixteenths) of the pixel at (x, y) by the disc around (cx, cy).
float disc_coverage(float x, float y, float cx, float cy, float radius);
// A copy of the RGBA image with the state's badge in the bottom-right corner; unchanged for
// Idle, an empty image, or a byte count that does not match the size.
std::vector<std::uint8_t> badge_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                                     TrayIconState state);

}  // namespace brindlecrest::desktop::tray
