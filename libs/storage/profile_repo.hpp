#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/cookies.hpp"
#include "storage/database.hpp"
#include "storage/profile_record.hpp"

namespace brindlecrest::storage {

// The `profiles` table. Reading is tolerant: a JSON column this build cannot read falls back
// (with a warning) and the rest of the profile loads. Saving writes such a column's stored text
// back unchanged.
class ProfileRepository {
 public:
  explicit ProfileRepository(Database db) : db_(std::move(db)) {}

  // ProfileNotFound carrying the id when there is no row.
  Result<ProfileRecord> get_profile(std::string_view id) const;
  // Newest created_at first.
  Result<std::vector<ProfileRecord>> list_profiles() const;
  // Only the ids that exist, in no particular order.
  Result<std::vector<ProfileRecord>> get_profiles_by_ids(const std::vector<std::string>& ids) const;
  Result<ProfilePage> query_profiles(const ProfileListQuery& query) const;
  // A proxy column that does not read counts as no proxy.
  Result<ProfileFleet> fleet() const;
  // Whether another profile has this name (trimmed; ASCII letter case ignored).
  Result<bool> profile_name_taken(std::string_view name, std::optional<std::string_view> exclude_id = {}) const;
  // One write transaction; on failure nothing of the record is stored.
  Result<void> save_profile(const ProfileRecord& record) const;
  // One write transaction over batches of 50; any failure leaves every row as it was.
  Result<void> save_profiles(const std::vector<ProfileRecord>& records) const;
  // The same with the profiles' cookies stored in that one transaction.
  Result<void> save_profiles(const std::vector<ProfileRecord>& records,
                             const std::vector<ProfileCookies>& cookies) const;
  // Removes the profiles with their cookies, session states, leases and snapshots; answers the
  // number of profiles removed.
  Result<std::uint32_t> delete_profiles(const std::vector<std::string>& ids) const;

 private:
  Database db_;
};

}  // namespace brindlecrest::storage
