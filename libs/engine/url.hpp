#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace brindlecrest::engine {

// An http or https address as the engine sends it.
struct Url {
  bool https = true;
  std::string host;  // lower case, IDNA-encoded; an IPv6 address without brackets
  std::uint16_t port = 0;
  std::string path;   // "/" at least
  std::string query;  // without "?"; empty when none

  // Fails with the reason (not an http or https address, no host, a bad port, ...).
  static core::Result<Url, std::string> parse(const std::string& text);
  // `reference` (a Location value) read against this address.
  core::Result<Url, std::string> resolve(const std::string& reference) const;

  // The request target: path and query.
  std::string target() const { return query.empty() ? path : path + "?" + query; }
  // host[:port], the port left out when it is the scheme's own; IPv6 in brackets.
  std::string authority() const;
  std::string to_string() const;
  bool is_loopback() const;

  friend bool operator==(const Url&, const Url&) = default;
};

}  // namespace brindlecrest::engine
