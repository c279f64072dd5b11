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
#include "storage/browser_endpoints.hpp"
#include "storage/database.hpp"

namespace brindlecrest::app {

inline constexpr std::string_view kRegistryTarget = "brindlecrest_desktop::browser_registry";

// Gives its driver mark back once, on release or drop. Marks of this process on one profile
// are counted: the entry names the earliest still held, and is cleared with the last.
class DriverGuard {
 public:
  DriverGuard(storage::Database db, std::string profile_id, std::string driver)
      : db_(std::move(db)), profile_id_(std::move(profile_id)), driver_(std::move(driver)) {}
  DriverGuard(DriverGuard&& other) noexcept
      : db_(other.db_),
        profile_id_(std::move(other.profile_id_)),
        driver_(std::move(other.driver_)),
        released_(other.released_.exchange(true)) {}
  DriverGuard(const DriverGuard&) = delete;
  DriverGuard& operator=(const DriverGuard&) = delete;
  ~DriverGuard() { release(); }

  void release();

 private:
  storage::Database db_;
  std::string profile_id_;
  std::string driver_;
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

// The application's side of the registry of running browsers (storage/browser_endpoints.hpp):
// each stored operation runs as a job on the blocking pool of the current runtime; failures are
// logged and never stop the caller.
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
// The same mark, refused while an assistant's call through a tool server acts on the page: the
// refusal is a sentence for people. Blocking.
core::Result<DriverGuard, std::string> claim_driven(const storage::Database& db, std::string_view profile_id,
                                                    std::string_view driver);
RegistryClaim claim(const std::shared_ptr<RegistryClaims>& claims, std::string_view profile_id);

}  // namespace browser_registry

}  // namespace brindlecrest::app
