/*
 * Works out the running count, the close decision and the seen-issues payload from plain values;
 * the runtime and the shell gather those values and act on the answers.
 */
#include "desktop/tray/tray_rules.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace brindlecrest::desktop::tray {

std::uint64_t running_count(const std::vector<std::string>& running, const std::vector<std::string>& starting) {
  // Holds views into `running`, which outlives the set. Running {a, b} with starting {b, c} gives
  // 2 + 1 = 3, since b already has a session.
  const std::set<std::string_view> sessions(running.begin(), running.end());
  return running.size() +
         static_cast<std::uint64_t>(std::count_if(starting.begin(), starting.end(),
                                                  [&](const std::string& p) { return !sessions.contains(p); }));
}

bool close_to_tray(std::string_view label, bool tray_available, bool shutting_down, std::optional<bool> setting) {
  if (label != "main" || !tray_available || shutting_down) return false;
  return setting.value_or(true);
}

std::optional<dto::TrayIssuesSeenEvent> issues_seen(const std::vector<TrayIssue>& drained) {
  if (drained.empty()) return std::nullopt;
  // Takes the last element as the newest, so the list must be in order of arrival; the empty check
  // above makes back() valid.
  const auto& newest = drained.back();
  dto::TrayIssuesSeenEvent event;
  // Capped before narrowing, so a huge queue cannot wrap to a small count.
  event.count =
      static_cast<std::uint32_t>(std::min<std::size_t>(drained.size(), std::numeric_limits<std::uint32_t>::max()));
  event.latest_kind = newest.kind;
  event.latest_detail = truncate_label(newest.detail, kMaxLabelChars);
  event.target = dto::target_of(newest.kind);
  return event;
}

}  // namespace brindlecrest::desktop::tray
