#pragma once

// The rules a profile's editable fields follow wherever a profile is made or changed (the
// form, an import, a clone), each failing with its message for people.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "desktop/dto/proxy_records.hpp"
#include "proto/fingerprint_config.hpp"
#include "proto/proxy_config.hpp"

namespace brindlecrest::desktop::services {

// The browser major version a profile presents when nothing better is known.
inline constexpr std::uint32_t kFallbackBrowserMajor = 158;

// Trimmed; "Profile name cannot be empty" when nothing is left.
core::Result<std::string, std::string> profile_name(std::string_view name);

// "Windows", "macOS" or "Linux" for any spelling the identity builder knows ("win10", "Mac",
// "linux x86_64"...); "Windows" when not given.
core::Result<std::string, std::string> os_choice(const std::optional<std::string>& os);

struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// "1920x1080" (either case of x); each side from 320 to 16384.
core::Result<ScreenSize, std::string> screen_size(std::string_view text);

// A browser major version given as text: its leading digits, if any.
std::optional<std::uint32_t> major_version(std::string_view text);

// The proxy the front end edits, normalized and checked: protocol "http", "https", "socks5"
// (or "socks5h"), a host without blanks or separators, a port from 1. `stored_password` is
// kept when the mask comes back.
core::Result<proto::ProxyConfig, std::string> proxy_from_dto(const dto::ProxyConfigDto& proxy,
                                                             const std::optional<std::string>& stored_password);
// The host check alone: "Invalid proxy host '...'" or "Proxy host cannot be empty".
core::Result<void, std::string> check_proxy_host(std::string_view host);

// Trimmed; empty stays empty; a text without a scheme is taken as an https address, one with a
// scheme other than http, https or about is refused.
core::Result<std::string, std::string> start_url(std::string_view text);

// Trimmed, blanks dropped, each kept once in first-seen order.
std::vector<std::string> clean_tags(const std::vector<std::string>& tags);

// A new random identity for the operating system ("Windows", "macOS" or "Linux") and browser
// major version.
proto::FingerprintConfig new_fingerprint(std::string_view os, std::uint32_t major);

// The family name `os_choice` gives for an identity: from its platform, else its user agent.
std::string os_of(const proto::FingerprintConfig& fingerprint);

}  // namespace brindlecrest::desktop::services
