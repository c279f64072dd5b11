#pragma once

// tools/call: the tools that wait on a live browser or on background work run on the
// caller's task; every other name goes to the blocking executor as one blocking job.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json/value.hpp"
#include "mcp/tool_outcome.hpp"
#include "storage/browser_endpoints.hpp"
#include "storage/database.hpp"

namespace brindlecrest::mcp::tools {

boost::asio::awaitable<ToolOutcome> call_tool(core::json::Value arguments, std::string name,
                                              std::filesystem::path data_dir);

// The store, opened on the blocking pool.
boost::asio::awaitable<core::Result<storage::Database, ToolFailure>> open_database(std::filesystem::path data_dir);
// The profile's entry in the desktop's registry of running browsers.
boost::asio::awaitable<core::Result<storage::BrowserEndpoint, ToolFailure>> find_published_browser(
    std::filesystem::path data_dir, std::string profile_id);

// The registry's driver of a tool server's call that acts on a page.
inline constexpr std::string_view kAssistantDriver = "assistant";

std::string not_running_message(std::string_view profile_id);
std::string busy_message(std::string_view profile_id, std::string_view driver);

}  // namespace brindlecrest::mcp::tools
