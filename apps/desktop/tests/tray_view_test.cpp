/*
 * Tests the pure functions that turn labels and a runtime snapshot into what the tray shows.
 * Labels are validated, filled in and shortened; `build_view` makes the menu entries, tooltip and
 * icon state from them; `badge_icon` paints that state onto the icon's pixels. The ids given to
 * menu entries are the strings that `TrayMenuAction::parse` reads back after a click, so the two
 * must change together.
 */
#include "desktop/tray/tray_view.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::desktop::tray {
namespace {

// Flattens a menu to text, with separators as "---", so a whole layout can be compared at once.
std::vector<std::string> labels_of(const TrayView& view) {
  std::vector<std::string> out;
  for (const auto& e : view.entries) out.push_back(e.separator ? "---" : e.label);
  return out;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TrayLabels, ValidationNamesTheFirstBadFieldInOrder) {
  struct Case {
    // A pointer to member lets each case spoil one label in an otherwise valid set, so the error
    // can come only from that label.
    std::string TrayLabels::*field;
    std::string text;
    std::string expected;  // empty: valid
  };
  // The limit counts characters, not bytes: 160 times U+00E9 takes 320 bytes in UTF-8 and passes,
  // and 161 fails. A label of nothing but white space counts as empty.
  const Case cases[] = {
      {&TrayLabels::open, " \t\r\n", "Tray label `open` is empty"},
      {&TrayLabels::stop_all, "", "Tray label `stop_all` is empty"},
      {&TrayLabels::quit, std::string(160, 'a'), ""},
      {&TrayLabels::quit_running, std::string(161, 'a'), "Tray label `quit_running` is longer than 160 characters"},
      {&TrayLabels::status_idle, repeat("\u00E9", 160), ""},
      {&TrayLabels::status_idle, repeat("\u00E9", 161), "Tray label `status_idle` is longer than 160 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto labels = default_labels();
    labels.*c.field = c.text;
    auto result = validate(labels);
    if (c.expected.empty()) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), c.expected);
    }
  }
  auto two_bad = default_labels();
  two_bad.quit = "";
  two_bad.status_running = " ";
  // With two bad labels the validator's own field order decides: `status_running` is reported
  // although `quit` is bad as well.
  EXPECT_EQ(validate(two_bad).error().display(), "Tray label `status_running` is empty");
}

TEST(TrayText, FillingAndShortening) {
  // Every occurrence is replaced, not just the first.
  EXPECT_EQ(fill_placeholder("{{count}} of {{count}}", "count", "2"), "2 of 2");
  EXPECT_EQ(fill_placeholder("no placeholder", "count", "2"), "no placeholder");
  // Only the exact text {{count}} is taken out: of three opening braces one stays, and of four
  // closing ones two stay.
  EXPECT_EQ(fill_placeholder("{{{count}}}}", "count", "7"), "{7}}");

  // Runs of white space, line feeds included, shrink to one space, and the ends are trimmed.
  EXPECT_EQ(truncate_label("  a \n\t b  ", 72), "a b");
  const std::string long73(73, 'x');
  // The ellipsis counts toward the limit: 73 characters become 71 and an ellipsis, 72 in all.
  EXPECT_EQ(menu_label(long73), std::string(71, 'x') + "\u2026");
  EXPECT_EQ(truncate_label(repeat("\u00E9", 5), 3), "\u00E9\u00E9\u2026");
  // Doubling comes after shortening, so the text may exceed 72 bytes of characters.
  EXPECT_EQ(menu_label(std::string(72, '&')), std::string(144, '&'));
}

TEST(TrayView, IdleRunningAndIssues) {
  const auto labels = default_labels();
  const auto idle = build_view(labels, {});
  EXPECT_EQ(labels_of(idle), (std::vector<std::string>{"Open Brindlecrest", "---", "No profiles running", "---",
                                                       "Stop all profiles", "---", "Quit Brindlecrest"}));
  // Entry 2 is the status line and entry 4 is "Stop all profiles", which stays disabled while
  // nothing runs.
  EXPECT_FALSE(idle.entries[2].enabled);
  EXPECT_FALSE(idle.entries[4].enabled);
  EXPECT_EQ(idle.icon_state, TrayIconState::Idle);
  EXPECT_EQ(idle.tooltip, "Brindlecrest\nNo profiles running");

  const auto running = build_view(labels, {{}, 2});
  EXPECT_EQ(running.entries[2].label, "Profiles running: 2");
  EXPECT_TRUE(running.entries[4].enabled);
  // With profiles running, the quit entry switches to the label that warns they will be stopped.
  EXPECT_EQ(running.entries[6].label, "Quit and stop running profiles (2)");
  EXPECT_EQ(running.icon_state, TrayIconState::Running);

  TrayRuntimeSnapshot snap;
  snap.running_count = 1;
  // Issues are appended oldest first, so the profile failure added below is the newest of five.
  for (int i = 0; i < 4; ++i) snap.issues.push_back({TrayIssueKind::WorkflowRunFailed, "w" + std::to_string(i)});
  snap.issues.push_back({TrayIssueKind::ProfileStartFailed, "proxy & down"});
  const auto issues = build_view(labels, snap);
  // Issues take precedence over the running state for the icon, although one profile is running.
  EXPECT_EQ(issues.icon_state, TrayIconState::Issues);
  EXPECT_EQ(issues.tooltip, "Brindlecrest\nProfiles running: 1\n\u26A0 Issues to review: 5");
  // The seven idle entries plus a summary and three issues. Five are queued, but only the newest
  // three get an entry, so w1 and w0 appear in the count alone.
  ASSERT_EQ(issues.entries.size(), 11u);
  // The summary leads to the page of the newest issue, here the profile failure.
  EXPECT_EQ(issues.entries[3].id, "tray:view:profiles:summary");
  EXPECT_EQ(issues.entries[3].label, "\u26A0 Issues to review: 5");
  EXPECT_EQ(issues.entries[4].id, "tray:view:profiles:0");
  // An ampersand is doubled in menu labels; the tooltip test below shows that tooltips keep it
  // single.
  EXPECT_EQ(issues.entries[4].label, "Profile failed to start: proxy && down");
  EXPECT_EQ(issues.entries[5].id, "tray:view:runs:1");
  // The number in the id is the position counted from the newest: 0 is the profile failure, 1 is
  // w3 and 2 is w2.
  EXPECT_EQ(issues.entries[5].label, "Workflow failed: w3");
  EXPECT_EQ(issues.entries[6].id, "tray:view:runs:2");
  EXPECT_EQ(issues.entries[6].label, "Workflow failed: w2");
}

TEST(TrayView, TooltipKeepsLineFeedsAndIsCutWithoutEllipsis) {
  auto labels = default_labels();
  labels.status_idle = std::string(150, 's');
  const auto view = build_view(labels, {});
  // The limit is 120 characters: the name and the line feed take 13, which leaves 107 for the
  // status text.
  EXPECT_EQ(view.tooltip, "Brindlecrest\n" + std::string(120 - 13, 's'));
  labels.status_idle = "a & b";
  EXPECT_EQ(build_view(labels, {}).tooltip, "Brindlecrest\na & b");
}

TEST(TrayMenuAction, ParsesIds) {
  using K = TrayMenuAction::Kind;
  // What follows the page name may be a number, "summary" or nothing. An unknown page such as
  // "run", or an extra part after "open", gives no action, and neither does the status line's id.
  const std::pair<std::string_view, std::optional<TrayMenuAction>> cases[] = {
      {"tray:open", TrayMenuAction{K::Open}},
      {"tray:quit", TrayMenuAction{K::Quit}},
      {"tray:stop_all", TrayMenuAction{K::StopAll}},
      {"tray:view:runs:summary", TrayMenuAction{K::View, TrayNavTarget::Runs}},
      {"tray:view:runs:2", TrayMenuAction{K::View, TrayNavTarget::Runs}},
      {"tray:view:profiles", TrayMenuAction{K::View, TrayNavTarget::Profiles}},
      {"tray:view:run:0", std::nullopt},
      {"tray:status", std::nullopt},
      {"tray:open:x", std::nullopt},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(std::string(id));
    EXPECT_EQ(TrayMenuAction::parse(id), expected);
  }
}

TEST(TrayBadge, DrawsARingedDiscInTheCorner) {
  constexpr std::uint32_t W = 32, H = 32;
  std::vector<std::uint8_t> base(W * H * 4);
  // Every pixel gets the same opaque colour, so any difference in the output comes from the badge.
  for (std::size_t i = 0; i < base.size(); i += 4) {
    base[i] = 10, base[i + 1] = 20, base[i + 2] = 30, base[i + 3] = 255;
  }
  EXPECT_EQ(badge_icon(base, W, H, TrayIconState::Idle), base);
  // A buffer one byte short of width * height * 4 comes back unchanged.
  EXPECT_EQ(badge_icon(std::vector<std::uint8_t>(base.begin(), base.end() - 1), W, H, TrayIconState::Issues),
            std::vector<std::uint8_t>(base.begin(), base.end() - 1));

  const auto out = badge_icon(base, W, H, TrayIconState::Issues);
  // Points at the four bytes of a pixel inside `out`: red, green, blue and alpha, row by row.
  auto px = [&](std::uint32_t x, std::uint32_t y) { return &out[(y * W + x) * 4]; };
  // ri = 7.68, ro = 9.92, centre (22.08, 22.08): the centre is badge red, the ring is clear.
  EXPECT_EQ(px(22, 22)[0], 239);
  EXPECT_EQ(px(22, 22)[1], 68);
  EXPECT_EQ(px(22, 22)[3], 255);
  // The pixel's middle (31.5, 22.5) is about 9.43 from the badge centre, between 7.68 and 9.92, so
  // it is cleared to full transparency.
  EXPECT_EQ(px(31, 22)[3], 0);  // between the inner and outer circle
  EXPECT_EQ(px(0, 0)[0], 10);   // outside: untouched
  // The outer circle reaches left only to x = 22.08 - 9.92 = 12.16, so column 5 keeps its alpha.
  EXPECT_EQ(px(5, 31)[3], 255);
  const auto green = badge_icon(base, W, H, TrayIconState::Running);
  // Offset 1 is the green channel of the centre pixel; the running badge has another colour than
  // the issues badge.
  EXPECT_EQ(green[(22 * W + 22) * 4 + 1], 197);
  // (0.375, 0.375) lies outside a radius of 0.5: three of the sixteen samples are in.
  EXPECT_EQ(disc_coverage(0, 0, 0, 0, 0.5f), 3.0f / 16.0f);
}

}  // namespace
}  // namespace brindlecrest::desktop::tray
