#pragma once

// The tools that read and drive the page of a profile the desktop runs, over the browser's
// DevTools port as the desktop published it, through the agent's page driver (page_session.hpp).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/agent/page_watch.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "core/json/value.hpp"
#include "mcp/tool_outcome.hpp"

namespace brindlecrest::mcp::tools {

inline constexpr std::size_t kMaxSelectorChars = 1000;
inline constexpr std::size_t kMaxTypedChars = 10000;
inline constexpr double kMaxScrollPixels = 10000;

// A client waits 60 s for a call by default and gives up then, while the work would go on. An
// action that cannot end well within that is refused before it starts; what is left after the
// action's own time covers settling and reading the page.
inline constexpr std::chrono::milliseconds kClientCallTimeout{60'000};
inline constexpr std::chrono::milliseconds kMaxActionTime{40'000};
inline constexpr std::uint64_t kMaxWaitMs = kMaxActionTime.count();
// The pace 'type' types at, a person's: the field typing's own default.
inline constexpr std::uint64_t kTypingDelayMs = 50;
// The longest text one 'type' types at that pace within kMaxActionTime, on average; a longer
// one goes in as fast as the page takes it, whole.
std::size_t max_typed_chars_per_call();

struct PageAction {
  enum class Kind { Click, Hover, Type, Scroll, Wait };
  Kind kind = Kind::Click;
  std::string selector;  // Click, Hover, Type
  std::string text;      // Type
  bool fast = false;     // Type: too long for a person's pace within the call's time
  double delta_y = 0;    // Scroll
  std::uint64_t ms = 0;  // Wait
  std::string_view name() const;
};

core::Result<PageAction, ToolFailure> parse_page_action(const core::json::Object& args);
// Nothing, or the failure text for an address the page tools will not open.
std::optional<std::string> check_navigation_url(std::string_view trimmed);
// The page object; `dialogs` (the JavaScript dialogs the call closed) is written when there are any.
core::json::Value page_result(std::string_view profile_id, const browser::page_snapshot::PageSnapshot& snapshot,
                              const std::vector<app::agent::ClosedDialog>& dialogs = {});

boost::asio::awaitable<ToolOutcome> inspect_page(core::json::Value arguments, std::filesystem::path data_dir);
boost::asio::awaitable<ToolOutcome> navigate_page(core::json::Value arguments, std::filesystem::path data_dir);
boost::asio::awaitable<ToolOutcome> execute_page_action(core::json::Value arguments, std::filesystem::path data_dir);

}  // namespace brindlecrest::mcp::tools
