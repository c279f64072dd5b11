#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/run_service_error.hpp"
#include "storage/database.hpp"
#include "storage/profile_record.hpp"

namespace brindlecrest::app {

class LeaseHeartbeat;

// A profile handed to a run: an ephemeral one in a folder of its own, or a stored one held
// under a lease that a heartbeat keeps alive. Whoever holds it owns the lease.
class ProvisionedProfile {
 public:
  ProvisionedProfile(ProvisionedProfile&&) noexcept;
  ProvisionedProfile& operator=(ProvisionedProfile&&) = delete;
  // Gives the lease back if release() was not awaited, after the heartbeat has stopped (a
  // renewal in flight is waited for). On a runtime worker both happen in a task of their own;
  // elsewhere they happen here, blocking. An ephemeral folder is deleted with what the
  // browser wrote into it (a failure is ignored).
  ~ProvisionedProfile();

  const std::string& profile_id() const { return profile_id_; }
  const storage::ProfileRecord& profile() const { return profile_; }
  const std::filesystem::path& user_data_dir() const { return user_data_dir_; }
  // The lease's current generation, for a persistent profile.
  std::optional<std::int64_t> lease_generation() const;
  // The heartbeat's failure, once a renewal was refused (the profile is no longer ours).
  std::optional<RunServiceError> lease_failure() const;

  // Stops the heartbeat, waiting for a renewal in flight, then releases the lease with its
  // latest generation; a failed release is logged. Twice is harmless.
  boost::asio::awaitable<void> release();

 private:
  friend class ProfileProvisioner;
  ProvisionedProfile() = default;

  struct Lease {
    storage::Database database;
    std::string run_id;
    std::shared_ptr<LeaseHeartbeat> heartbeat;
  };

  std::string profile_id_;
  storage::ProfileRecord profile_;
  std::filesystem::path user_data_dir_;
  std::optional<Lease> lease_;
  bool owns_dir_ = false;
};

// The ephemeral profile's record and identity for a seed.
storage::ProfileRecord ephemeral_profile_record(std::uint64_t seed, std::int64_t now_secs);

class ProfileProvisioner {
 public:
  ProfileProvisioner(storage::Database database, std::filesystem::path persistent_profiles_dir)
      : database_(std::move(database)), persistent_profiles_dir_(std::move(persistent_profiles_dir)) {}

  // A throw-away profile in a new folder under the system's temporary folder; nothing is stored.
  // Without a seed a random one is drawn. Internal when the folder cannot be made.
  RunResult<ProvisionedProfile> provision_ephemeral(std::optional<std::uint64_t> seed = std::nullopt) const;

  // Takes the stored profile's lease for the run (a live lease of another run is the storage
  // conflict), reads the profile, makes its data folder and starts the lease heartbeat.
  // `heartbeat_interval` 0 derives it from the time-to-live.
  boost::asio::awaitable<RunResult<ProvisionedProfile>> provision_persistent(
      std::string profile_id, std::string run_id, std::uint64_t lease_ttl_secs,
      std::chrono::milliseconds heartbeat_interval = std::chrono::milliseconds(0)) const;

 private:
  storage::Database database_;
  std::filesystem::path persistent_profiles_dir_;
};

}  // namespace brindlecrest::app
