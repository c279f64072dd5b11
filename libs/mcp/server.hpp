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
// a notification (no reply, nothing carried out; a cancellation is the host's own) or a response
// of the client, the reply of a ping, -32600 for a request under a null id. Nothing for a
// message that has work to do.
struct AtOnce {
  std::optional<core::json::Value> reply;
};
std::optional<AtOnce> answer_at_once(const core::json::Value& message);

// The bytes a request works with while it runs, as a host counts it against kMaxBytesInFlight
// (its line aside): its decoded form, and for a tool call the reply it builds, as large as its
// arguments again plus a part for each item it is asked to build (each turns into a workflow
// node or an action, with its text in the reply).
std::size_t working_size(const core::json::Value& message);

// The reply line of a message read by wire::read_line, cut to the reply bound; nothing for a
// message that gets no reply.
boost::asio::awaitable<std::optional<std::string>> answer_message(core::json::Value message, std::string raw_id,
                                                                  std::filesystem::path data_dir);

// One line in, its reply line out (wire::read_line, then answer_message).
boost::asio::awaitable<std::optional<std::string>> handle_line(std::string line, std::filesystem::path data_dir);

}  // namespace brindlecrest::mcp::server
