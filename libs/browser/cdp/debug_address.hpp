#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecrest::browser::cdp {

// The parts of a "ws://" DevTools address.
struct WsAddress {
  std::string host;  // without brackets for IPv6 literals
  std::uint16_t port = 80;
  std::string target;  // path and query, "/" when the address names none
};

// Parses "ws://host[:port][/path]". Anything else (other schemes, user info, a bad port) is nullopt.
std::optional<WsAddress> parse_ws_address(std::string_view url);

// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);

// True when the address is a loopback "ws://" address on exactly this port. Discovery answers
// come from whatever listens on the port, so every URL they name passes through this first.
bool is_local_debugger_url(std::string_view url, std::uint16_t port);

// "127.0.0.1:" followed by the port.
std::string debug_address(std::uint16_t port);

}  // namespace brindlecrest::browser::cdp
