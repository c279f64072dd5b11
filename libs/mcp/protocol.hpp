#pragma once

// The tool server's identity and the limits of its wire.

#include <array>
#include <cstddef>
#include <string_view>

namespace brindlecrest::mcp {

inline constexpr std::string_view kProtocolVersion = "2026-07-28";
// Older revisions a client may ask for and that this server speaks as well.
inline constexpr std::array<std::string_view, 4> kAlsoSupportedVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                           "2025-11-25"};
inline constexpr std::string_view kServerName = "brindlecrest-mcp";
inline constexpr std::string_view kServerVersion = "0.5.0";

// One message may not exceed this; a longer line is refused without being parsed.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{4} << 20;
// Nor may one reply: clients read lines of 10 MB at most, and a longer one ends their session.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{8} << 20;
// Requests handled at once. Lines go on being read while they run: pings and notifications are
// taken at once, further requests wait, and past the waiting bounds are answered busy.
inline constexpr std::size_t kMaxRequestsInFlight = 16;
// What the requests in flight may hold together: their lines, what they work with (their decoded
// form, the reply they build: server::working_size) and their replies not yet written. A request
// past it waits for others to end (one alone always runs).
inline constexpr std::size_t kMaxBytesInFlight = std::size_t{16} << 20;
// Requests read while the slots are full wait in line, up to so many and so many bytes.
inline constexpr std::size_t kMaxRequestsWaiting = 4096;
inline constexpr std::size_t kMaxBytesWaiting = std::size_t{64} << 20;
// What a text argument may hold, in characters, unless its tool sets a tighter bound.
inline constexpr std::size_t kMaxTextArgumentChars = 10000;

// Stored and page data in an answer is fenced as untrusted content and cut to this length.
inline constexpr std::size_t kMaxFencedChars = 1'000'000;

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
// A request that finds every slot and the waiting line full.
inline constexpr int kServerBusy = -32000;

inline constexpr std::string_view kServerTarget = "brindlecrest_mcp::server";
inline constexpr std::string_view kToolsTarget = "brindlecrest_mcp::tools";

}  // namespace brindlecrest::mcp
