#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/join_error.hpp"
#include "storage/database.hpp"
#include "storage/error.hpp"

namespace brindlecrest::browser::launch {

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

// The registry as it is stored under "running_browser_endpoints" in the settings table. Each
// operation holds the process's registry lock and runs its read and write inside one
// BEGIN IMMEDIATE transaction, so another process writing the same row (the tool server)
// cannot interleave with it. Failures are store errors.
namespace browser_endpoints {

// Lenient reading: unreadable text is an empty registry, invalid members are dropped.
BrowserEndpoints parse(std::string_view text);
// Compact JSON, members in identifier order, "driver" only when set.
std::string encode(const BrowserEndpoints& endpoints);

storage::Result<BrowserEndpoints> load(const storage::Database& db);
storage::Result<void> save(const storage::Database& db, const BrowserEndpoints& endpoints);
storage::Result<void> publish(const storage::Database& db, std::string_view profile_id, std::uint16_t debug_port,
                              std::optional<std::uint32_t> pid);
storage::Result<void> withdraw(const storage::Database& db, std::string_view profile_id);
storage::Result<void> clear(const storage::Database& db);
storage::Result<std::optional<BrowserEndpoint>> lookup(const storage::Database& db, std::string_view profile_id);
// True when the profile had a record (and now has this driver).
storage::Result<bool> set_driver(const storage::Database& db, std::string_view profile_id, std::string_view driver);
storage::Result<void> clear_driver(const storage::Database& db, std::string_view profile_id);

}  // namespace browser_endpoints

// Clears the driver mark once, on release or drop.
class DriverGuard {
 public:
  DriverGuard(storage::Database db, std::string profile_id)
      : db_(std::move(db)), profile_id_(std::move(profile_id)) {}
  DriverGuard(DriverGuard&& other) noexcept
      : db_(other.db_), profile_id_(std::move(other.profile_id_)), released_(other.released_.exchange(true)) {}
  DriverGuard(const DriverGuard&) = delete;
  DriverGuard& operator=(const DriverGuard&) = delete;
  ~DriverGuard() { release(); }

  void release();

 private:
  storage::Database db_;
  std::string profile_id_;
  std::atomic<bool> released_{false};
};

// Per-profile counts of stops in progress, shared by reference.
struct RegistryClaims {
  std::mutex mu;
  std::map<std::string, std::uint64_t, std::less<>> counts;
  std::uint64_t count(std::string_view profile_id);
};

class RegistryClaim {
 public:
  RegistryClaim(std::shared_ptr<RegistryClaims> claims, std::string profile_id)
      : claims_(std::move(claims)), profile_id_(std::move(profile_id)) {}
  RegistryClaim(RegistryClaim&& other) noexcept = default;
  RegistryClaim(const RegistryClaim&) = delete;
  RegistryClaim& operator=(const RegistryClaim&) = delete;
  ~RegistryClaim();

 private:
  std::shared_ptr<RegistryClaims> claims_;
  std::string profile_id_;
};

// The application's side: each stored operation runs as a job on the blocking pool of the
// current runtime; failures are logged and never stop the caller.
namespace browser_registry {

// The outcome of one blocking registry job.
using JobOutcome = core::Result<storage::Result<void>, core::async::JoinError>;

void log_update_failure(std::string_view context, const JobOutcome& outcome);
boost::asio::awaitable<void> publish(storage::Database db, std::string profile_id, std::uint16_t debug_port,
                                     std::optional<std::uint32_t> pid);
boost::asio::awaitable<void> withdraw(storage::Database db, std::string profile_id);
boost::asio::awaitable<void> clear(storage::Database db);
// Blocking: callers on the cooperative pool run it as a blocking job.
DriverGuard mark_driven(const storage::Database& db, std::string_view profile_id, std::string_view driver);
RegistryClaim claim(const std::shared_ptr<RegistryClaims>& claims, std::string_view profile_id);

}  // namespace browser_registry

}  // namespace brindlecrest::browser::launch
