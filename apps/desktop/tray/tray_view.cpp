/*
 * Turns the tray's texts and a runtime snapshot into a finished view, and turns the ids of menu
 * entries back into actions. `build_view` fills placeholders first and shortens afterwards, so a
 * long inserted detail is cut too. The ids it writes form the grammar that `TrayMenuAction::parse`
 * reads, so the two have to change together. Text lengths are counted in code points through
 * `for_each_char`. The icon part stands apart: `badge_icon` composites a disc for an icon state
 * and softens its edge with `disc_coverage`.
 */
#include "desktop/tray/tray_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::desktop::tray {

namespace {

constexpr std::string_view kIssueMarker = "\u26A0 ";
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kTooltipTitle = "Brindlecrest";

// Code points with their byte lengths; a malformed byte counts as one character of its own.
template <class F>
void for_each_char(std::string_view text, F f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = core::decode_utf8_at(text, pos);
    // A byte that does not decode advances by one, so malformed text cannot stall the loop; `f`
    // gets U+FFFD as the value but the original byte as the text.
    const std::size_t len = cp ? cp->length : 1;
    f(cp ? cp->value : char32_t{0xFFFD}, text.substr(pos, len));
    pos += len;
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for_each_char(text, [&](char32_t, std::string_view) { ++n; });
  return n;
}

// The first `max` characters of `text`.
std::string first_chars(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t n = 0;
  for_each_char(text, [&](char32_t, std::string_view bytes) {
    // Whole characters are appended, so a cut does not split a UTF-8 sequence. The walk has no
    // early exit and goes on counting past `max`.
    if (n++ < max) out.append(bytes);
  });
  return out;
}

std::string count_text(std::uint64_t n) { return std::to_string(n); }

// The result is a view into `labels`, which must outlive it.
std::string_view kind_label(const TrayLabels& labels, TrayIssueKind kind) {
  return kind == TrayIssueKind::ProfileStartFailed ? labels.issue_profile_start_failed : labels.issue_workflow_failed;
}

}  // namespace

core::Result<void, TrayLabelError> validate(const TrayLabels& labels) {
  // The order matters: when several fields are invalid, the first one listed here is reported.
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"open", &labels.open},
      {"status_idle", &labels.status_idle},
      {"status_running", &labels.status_running},
      {"issues_summary", &labels.issues_summary},
      {"issue_workflow_failed", &labels.issue_workflow_failed},
      {"issue_profile_start_failed", &labels.issue_profile_start_failed},
      {"stop_all", &labels.stop_all},
      {"quit", &labels.quit},
      {"quit_running", &labels.quit_running},
  };
  for (const auto& [name, text] : fields) {
    // Blank is tested before length, so a field of 200 spaces is reported as Empty, not as
    // TooLong.
    if (core::is_blank(*text)) return core::Err(TrayLabelError{TrayLabelError::Kind::Empty, std::string(name), 0});
    if (char_count(*text) > kMaxLabelChars) {
      return core::Err(TrayLabelError{TrayLabelError::Kind::TooLong, std::string(name), kMaxLabelChars});
    }
  }
  return core::Ok;
}

std::string_view page_name(TrayNavTarget target) { return target == TrayNavTarget::Runs ? "runs" : "profiles"; }

// The search resumes behind the hit in `text`, not in the output, so a value that itself contains
// a placeholder is inserted literally and cannot cause endless replacement. With key "count" and
// value "3", "{{count}} running" becomes "3 running".
std::string fill_placeholder(std::string_view text, std::string_view key, std::string_view value) {
  const std::string pattern = "{{" + std::string(key) + "}}";
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto hit = text.find(pattern, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(value);
    pos = hit + pattern.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string truncate_label(std::string_view text, std::size_t max) {
  std::string folded;
  std::size_t chars = 0;
  bool pending_blank = false;
  for_each_char(text, [&](char32_t cp, std::string_view bytes) {
    if (core::is_white_space(cp)) {
      // A blank is only noted here and written once another visible character follows, which drops
      // white space at both ends. "  a \n b " folds to "a b" and counts as 3 characters.
      pending_blank = !folded.empty();
      return;
    }
    if (pending_blank) {
      folded += ' ';
      ++chars;
      pending_blank = false;
    }
    folded.append(bytes);
    ++chars;
  });
  if (chars <= max) return folded;
  if (max == 0) return {};
  // The ellipsis takes one of the `max` places: "abcdef" with max 4 becomes "abc…". The zero case
  // has to return first, because `max - 1` would wrap around.
  return first_chars(folded, max - 1) + std::string(kEllipsis);
}

std::string menu_label(std::string_view text) {
  // Shortening comes before doubling, so a cut cannot separate a doubled pair. "R&D" becomes
  // "R&&D", and the returned text may therefore exceed 72 characters.
  const std::string shortened = truncate_label(text, kMaxMenuChars);
  std::string out;
  out.reserve(shortened.size());
  for (char c : shortened) {
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

TrayView build_view(const TrayLabels& labels, const TrayRuntimeSnapshot& snapshot) {
  const std::size_t issues = snapshot.issues.size();
  const std::uint64_t running = snapshot.running_count;
  const std::string status =
      running > 0 ? fill_placeholder(labels.status_running, "count", count_text(running)) : labels.status_idle;
  const std::string summary =
      std::string(kIssueMarker) + fill_placeholder(labels.issues_summary, "count", count_text(issues));

  TrayView view;
  std::string tooltip = std::string(kTooltipTitle) + "\n" + status;
  if (issues > 0) tooltip += "\n" + summary;
  // Cut without an ellipsis: `truncate_label` would fold the line breaks between title, status and
  // summary into blanks.
  view.tooltip = first_chars(tooltip, kMaxTooltipChars);

  auto& e = view.entries;
  e.push_back(TrayMenuEntry::item("tray:open", menu_label(labels.open), true));
  e.push_back(TrayMenuEntry::make_separator());
  // Disabled because the row only informs; `parse` answers none for its id.
  e.push_back(TrayMenuEntry::item("tray:status", menu_label(status), false));
  if (issues > 0) {
    // The summary row leads to the page of the newest issue, which is last in the snapshot.
    const auto newest_page = page_name(dto::target_of(snapshot.issues.back().kind));
    e.push_back(TrayMenuEntry::item("tray:view:" + std::string(newest_page) + ":summary", menu_label(summary), true));
    for (std::size_t n = 0; n < std::min(issues, kMenuIssues); ++n) {
      // Newest first: with five issues, n = 0, 1, 2 picks the indexes 4, 3, 2. The summary above
      // still counts all five.
      const auto& issue = snapshot.issues[issues - 1 - n];
      const auto page = page_name(dto::target_of(issue.kind));
      e.push_back(TrayMenuEntry::item(
          "tray:view:" + std::string(page) + ":" + std::to_string(n),
          menu_label(fill_placeholder(kind_label(labels, issue.kind), "detail", issue.detail)), true));
    }
  }
  e.push_back(TrayMenuEntry::make_separator());
  e.push_back(TrayMenuEntry::item("tray:stop_all", menu_label(labels.stop_all), running > 0));
  e.push_back(TrayMenuEntry::make_separator());
  e.push_back(TrayMenuEntry::item("tray:quit",
                                  running > 0
                                      ? menu_label(fill_placeholder(labels.quit_running, "count", count_text(running)))
                                      : menu_label(labels.quit),
                                  true));

  // Unseen issues outrank running profiles, so a failure stays visible on the icon while others
  // still run.
  view.icon_state = issues > 0 ? TrayIconState::Issues : running > 0 ? TrayIconState::Running : TrayIconState::Idle;
  return view;
}

std::optional<TrayMenuAction> TrayMenuAction::parse(std::string_view id) {
  using K = TrayMenuAction::Kind;
  if (id == "tray:open") return TrayMenuAction{K::Open};
  if (id == "tray:quit") return TrayMenuAction{K::Quit};
  if (id == "tray:stop_all") return TrayMenuAction{K::StopAll};
  constexpr std::string_view kView = "tray:view:";
  if (!id.starts_with(kView)) return std::nullopt;
  auto rest = id.substr(kView.size());
  // Whatever follows the page name is ignored: "tray:view:runs:summary" and "tray:view:runs:2"
  // both give Runs. Without a second colon `find` answers npos and the whole rest is taken as the
  // page.
  const auto page = rest.substr(0, rest.find(':'));
  if (page == "profiles") return TrayMenuAction{K::View, TrayNavTarget::Profiles};
  if (page == "runs") return TrayMenuAction{K::View, TrayNavTarget::Runs};
  return std::nullopt;
}

// Tests a 4 by 4 grid of sample points inside the pixel, each at the centre of its cell. With 8 of
// the 16 points inside the disc the result is 0.5; a point exactly on the edge counts as inside.
float disc_coverage(float x, float y, float cx, float cy, float radius) {
  constexpr float kOffsets[] = {0.125f, 0.375f, 0.625f, 0.875f};
  const float r2 = radius * radius;
  int inside = 0;
  for (float sy : kOffsets) {
    for (float sx : kOffsets) {
      const float dx = x + sx - cx;
      const float dy = y + sy - cy;
      if (dx * dx + dy * dy <= r2) ++inside;
    }
  }
  return static_cast<float>(inside) / 16.0f;
}

std::vector<std::uint8_t> badge_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                                     TrayIconState state) {
  std::vector<std::uint8_t> out = rgba;
  if (state == TrayIconState::Idle || width == 0) return out;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // The bound is checked first because `pixels * 4` would overflow from 2^62 on. Past this point
  // each pixel index below lies within `out`.
  if (pixels >= (std::uint64_t{1} << 62) || out.size() != pixels * 4) return out;

  // Idle has returned above, so the second colour of each pair belongs to Issues.
  const std::uint8_t badge[3] = {state == TrayIconState::Running ? std::uint8_t{34} : std::uint8_t{239},
                                 state == TrayIconState::Running ? std::uint8_t{197} : std::uint8_t{68},
                                 state == TrayIconState::Running ? std::uint8_t{94} : std::uint8_t{68}};
  // Sizes follow the shorter side. A 32 by 32 icon gets an inner radius of 7.68 and an outer one
  // of 9.92, centred at 22.08 in both directions, so the outer disc touches the right and bottom
  // edges.
  const float m = static_cast<float>(std::min(width, height));
  const float ri = 0.24f * m;
  const float ro = ri + 0.07f * m;
  const float cx = static_cast<float>(width) - ro;
  const float cy = static_cast<float>(height) - ro;
  auto round_clamp = [](float v, float hi) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, hi)); };

  // Only the badge's bounding box can change.
  const auto x0 = static_cast<std::uint32_t>(std::max(0.0f, std::floor(cx - ro - 1.0f)));
  const auto y0 = static_cast<std::uint32_t>(std::max(0.0f, std::floor(cy - ro - 1.0f)));
  for (std::uint32_t y = y0; y < height; ++y) {
    const float fy = static_cast<float>(y);
    // The box starts up to two pixels early; rows that end above the disc are skipped here, and
    // columns left of it likewise below.
    if (fy + 1.0f < cy - ro) continue;
    for (std::uint32_t x = x0; x < width; ++x) {
      const float fx = static_cast<float>(x);
      if (fx + 1.0f < cx - ro) continue;
      const float co = disc_coverage(fx, fy, cx, cy, ro);
      if (co <= 0.0f) continue;
      const float ci = disc_coverage(fx, fy, cx, cy, ri);
      std::uint8_t* p = out.data() + (std::uint64_t{y} * width + x) * 4;
      // The outer disc erases the image and the inner disc is painted over what is left. `k` is
      // the alpha remaining after erasing, `u` the alpha after painting. Between the two radii,
      // with co = 1 and ci = 0, both are 0, which leaves a transparent ring separating badge and
      // icon.
      const float k = (1.0f - co) * static_cast<float>(p[3]) / 255.0f;
      const float u = (1.0f - ci) * k + ci;
      for (int c = 0; c < 3; ++c) {
        // The colours are stored without alpha multiplied in, so the blended sum is divided by
        // `u`, and a fully transparent pixel must skip that division. An opaque pixel with co =
        // 0.5 and ci = 0 keeps its colour and ends with alpha 128.
        p[c] = u > 0.0f ? round_clamp((static_cast<float>(p[c]) * k * (1.0f - ci) + ci * badge[c]) / u, 255.0f)
                        : std::uint8_t{0};
      }
      p[3] = round_clamp(u * 255.0f, 255.0f);
    }
  }
  return out;
}

}  // namespace brindlecrest::desktop::tray
