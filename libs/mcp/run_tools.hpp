#pragma once

// Starting and cancelling runs: handed to the desktop that runs on the data folder, which
// executes them; the tool server executes nothing itself.

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json/value.hpp"
#include "mcp/tool_outcome.hpp"

namespace brindlecrest::mcp::tools {

// What the tool server says when no desktop runs on the data folder to execute runs.
std::string desktop_not_running_message(const std::filesystem::path& data_dir);

// {run_id, status: "started"}: the run the desktop started, or why it did not.
boost::asio::awaitable<ToolOutcome> start_run(core::json::Value arguments, std::filesystem::path data_dir);
// {run_id, status: "cancelled"}, for a run the tool server started.
boost::asio::awaitable<ToolOutcome> cancel_run(core::json::Value arguments, std::filesystem::path data_dir);

}  // namespace brindlecrest::mcp::tools
