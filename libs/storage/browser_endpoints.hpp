#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"

namespace brindlecrest::storage {

// A tab of the assistant's in a browser: one that a tool server or a run an assistant wrote
// opened (no opener), or one opened from such a tab (the target id of the tab it came from).
struct AssistantTab {
  std::string target_id;
  std::string opener_id;
  friend bool operator==(const AssistantTab&, const AssistantTab&) = default;
};

// One published running browser.
struct BrowserEndpoint {
  std::uint16_t debug_port = 0;
  std::optional<std::uint32_t> pid;
  std::uint64_t started_at = 0;  // whole seconds since 1970 UTC
  std::optional<std::string> driver;
  // Set with `driver` by a tool server whose call acts on the page: its process, and the call's
  // own number, so that a late release never clears a later call's mark and a killed server's
  // mark lapses with its process.
  std::optional<std::uint32_t> driver_pid;
  std::uint64_t driver_claim = 0;
  // The assistant's tabs in this browser, oldest first; they end with its entry.
  std::vector<AssistantTab> assistant_tabs;
  friend bool operator==(const BrowserEndpoint&, const BrowserEndpoint&) = default;
};

// Profile identifier to endpoint, in byte order of the identifiers.
using BrowserEndpoints = std::map<std::string, BrowserEndpoint, std::less<>>;

inline constexpr std::string_view kRunningBrowserEndpointsKey = "running_browser_endpoints";

// The registry of running browsers as it is stored under "running_browser_endpoints" in the
// settings table. Each operation holds the process's registry lock, and each read-modify-write
// runs inside one BEGIN IMMEDIATE transaction, so another process writing the same row (the tool
// server) cannot interleave with it.
namespace browser_endpoints {

// Lenient reading: unreadable text is an empty registry, invalid members are dropped.
BrowserEndpoints parse(std::string_view text);
// Compact JSON, members in identifier order, "driver" only when set.
std::string encode(const BrowserEndpoints& endpoints);

Result<BrowserEndpoints> load(const Database& db);
Result<void> save(const Database& db, const BrowserEndpoints& endpoints);
Result<void> publish(const Database& db, std::string_view profile_id, std::uint16_t debug_port,
                     std::optional<std::uint32_t> pid);
Result<void> withdraw(const Database& db, std::string_view profile_id);
Result<void> clear(const Database& db);
Result<std::optional<BrowserEndpoint>> lookup(const Database& db, std::string_view profile_id);
enum class Marked { Marked, NoEntry, ToolCall };
// Marks the profile's entry as driven by `driver`; NoEntry when it has none. With `tool_calls`
// given, an entry held by a tool server's call whose process it says runs is left as it is
// (ToolCall).
Result<Marked> set_driver(const Database& db, std::string_view profile_id, std::string_view driver,
                          const std::function<bool(std::uint32_t)>& tool_calls = {});
Result<void> clear_driver(const Database& db, std::string_view profile_id);

// A claim of a profile's page for one call, taken in one transaction so that two processes
// cannot both take it. Refused while a driver holds the entry, unless that driver is a tool
// server's call whose process `alive` says is gone, or one of this very process (`pid`): its
// calls on one profile come one after the other, so its own mark is one whose release is late.
struct DriverClaim {
  enum class Outcome { Claimed, NotPublished, Busy };
  Outcome outcome = Outcome::NotPublished;
  BrowserEndpoint entry;  // as found (Busy: who drives it) or as claimed
};
Result<DriverClaim> claim_driver(const Database& db, std::string_view profile_id, std::string_view driver,
                                 std::uint32_t pid, std::uint64_t claim,
                                 const std::function<bool(std::uint32_t)>& alive);
// Clears the mark only while it is still that claim's.
Result<void> release_driver_claim(const Database& db, std::string_view profile_id, std::uint32_t pid,
                                  std::uint64_t claim);
// The assistant's tabs a browser keeps in its entry at most; past it the oldest are forgotten.
inline constexpr std::size_t kMaxAssistantTabs = 64;
// Records `tab` in the profile's entry while that entry is still the browser of process `pid`
// (another browser of the profile has none of its tabs); false when it is not. A tab recorded
// already keeps its place.
Result<bool> record_assistant_tab(const Database& db, std::string_view profile_id, std::uint32_t pid,
                                  const AssistantTab& tab);
// Forgets the tabs of `targets` (closed ones) in the entry of process `pid`.
Result<void> forget_assistant_tabs(const Database& db, std::string_view profile_id, std::uint32_t pid,
                                   const std::vector<std::string>& targets);

// Whether the entry's driver is a tool server's call that still runs.
bool held_by_tool_call(const BrowserEndpoint& entry, const std::function<bool(std::uint32_t)>& alive);

}  // namespace browser_endpoints

}  // namespace brindlecrest::storage
