#pragma once

// Web addresses as a browser reads them, for the agent's guard: the guard must judge the
// address the browser will open, so hosts are parsed the browser's way (numeric IPv4 forms,
// IPv6 compression, international names) before anything is decided on them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecrest::app::agent::guard {

struct WebUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::optional<std::string> password;
  // Serialized: a lower-case ASCII name, dotted IPv4, or an IPv6 address in brackets. Empty
  // when the address has no host (mailto:, javascript:, ...).
  std::string host;
  std::optional<std::uint16_t> port;  // none for the scheme's own port
  std::string rest;                   // path, query and fragment as written
  bool special = false;               // http, https, ws, wss, ftp or file
};

// Parses an absolute address; none when a browser would refuse it.
std::optional<WebUrl> parse_web_url(std::string_view text);

// A host's address when it is an IP literal: IPv4 dotted (after the browser's numeric
// forms), or an IPv6 address with or without brackets.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text);

}  // namespace brindlecrest::app::agent::guard
