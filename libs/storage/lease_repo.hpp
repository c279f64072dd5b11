#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/database.hpp"
#include "storage/run_record.hpp"

namespace brindlecrest::storage {

// The `profile_leases` table: which run holds a profile, fenced by a generation.
class LeaseRepository {
 public:
  explicit LeaseRepository(Database db) : db_(std::move(db)) {}

  Result<std::optional<ProfileLeaseRow>> get_profile_lease(std::string_view profile_id) const;
  // ProfileLeaseConflict while another owner's lease is live; every acquisition raises the
  // generation.
  Result<ProfileLeaseRow> acquire_profile_lease(std::string_view profile_id, std::string_view owner_run_id,
                                                std::uint64_t ttl_secs) const;
  // LeaseLost unless owner and generation match and the lease has not expired.
  Result<ProfileLeaseRow> renew_profile_lease(std::string_view profile_id, std::string_view owner_run_id,
                                              std::int64_t generation, std::uint64_t ttl_secs) const;
  // LeaseLost unless owner and generation match; a profile without a lease succeeds.
  Result<void> release_profile_lease(std::string_view profile_id, std::string_view owner_run_id,
                                     std::int64_t generation) const;
  // Releases whatever the run still holds, whatever the generation: for a run that has ended
  // without its process (killed), whose heartbeat is gone. Answers how many were released.
  Result<std::size_t> release_leases_of_run(std::string_view owner_run_id) const;
  // The acquisition step inside a transaction the caller opened.
  static Result<ProfileLeaseRow> acquire_profile_lease_in_tx(Connection& tx, Instant now, std::string_view profile_id,
                                                             std::string_view owner_run_id, std::uint64_t ttl_secs);

 private:
  Database db_;
};

}  // namespace brindlecrest::storage
