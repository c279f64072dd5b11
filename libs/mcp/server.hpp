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

// What a host does at once with a message, even while every slot is busy: nothing more to do for
// a notification (no reply; a cancellation is the host's own), the reply of a ping. Nothing for
// a message that has work to do.
struct AtOnce {
  std::optional<core::json::Value> reply;
};
std::optional<AtOnce> answer_at_once(const core::json::Value& message);

// The reply line of a message read by wire::read_line, cut to the reply bound; nothing for a
// message that gets no reply.
boost::asio::awaitable<std::optional<std::string>> answer_message(core::json::Value message, std::string raw_id,
                                                                  std::filesystem::path data_dir);

// One line in, its reply line out (wire::read_line, then answer_message).
boost::asio::awaitable<std::optional<std::string>> handle_line(std::string line, std::filesystem::path data_dir);

}  // namespace brindlecrest::mcp::server
