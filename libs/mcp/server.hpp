#pragma once

// The request handler: one decoded JSON-RPC message in, its reply (or none) out. It keeps no
// state; everything a request needs comes with it and with the data directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json/value.hpp"

namespace brindlecrest::mcp::server {

boost::asio::awaitable<std::optional<core::json::Value>> handle_request(core::json::Value request,
                                                                        std::filesystem::path data_dir);

// The line host's framing around handle_request: one line of text is one message. Text that is
// not JSON, a batch, a message that is not an object and a line over the size bound are
// answered with their JSON-RPC error; a blank line is skipped.
boost::asio::awaitable<std::optional<core::json::Value>> handle_line(std::string line,
                                                                     std::filesystem::path data_dir);

// The reply for a line longer than the bound, which the host drops unread.
core::json::Value oversized_reply(std::size_t bytes);

core::json::Value error_reply(core::json::Value id, int code, std::string message);

}  // namespace brindlecrest::mcp::server
