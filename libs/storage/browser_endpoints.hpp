#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace brindlecrest::storage {

// One published running browser.
struct BrowserEndpoint {
  std::uint16_t debug_port = 0;
  std::optional<std::uint32_t> pid;
  std::uint64_t started_at = 0;  // whole seconds since 1970 UTC
  std::optional<std::string> driver;
  friend bool operator==(const BrowserEndpoint&, const BrowserEndpoint&) = default;
};

// Profile identifier to endpoint, in byte order of the identifiers.
using BrowserEndpoints = std::map<std::string, BrowserEndpoint, std::less<>>;

inline constexpr std::string_view kRunningBrowserEndpointsKey = "running_browser_endpoints";

// The registry of running browsers as it is stored under "running_browser_endpoints" in the
// settings table. Each operation holds the process's registry lock, and each read-modify-write
// runs inside one BEGIN IMMEDIATE transaction, so another process writing the same row (the tool
// server) cannot interleave with it.
namespace browser_endpoints {

// Lenient reading: unreadable text is an empty registry, invalid members are dropped.
BrowserEndpoints parse(std::string_view text);
// Compact JSON, members in identifier order, "driver" only when set.
std::string encode(const BrowserEndpoints& endpoints);

Result<BrowserEndpoints> load(const Database& db);
Result<void> save(const Database& db, const BrowserEndpoints& endpoints);
Result<void> publish(const Database& db, std::string_view profile_id, std::uint16_t debug_port,
                     std::optional<std::uint32_t> pid);
Result<void> withdraw(const Database& db, std::string_view profile_id);
Result<void> clear(const Database& db);
Result<std::optional<BrowserEndpoint>> lookup(const Database& db, std::string_view profile_id);
// True when the profile had a record (and now has this driver).
Result<bool> set_driver(const Database& db, std::string_view profile_id, std::string_view driver);
Result<void> clear_driver(const Database& db, std::string_view profile_id);

}  // namespace browser_endpoints

}  // namespace brindlecrest::storage
