#include "storage/lease_repo.hpp"

namespace brindlecrest::storage {

namespace {

constexpr std::string_view kReadForGet =
    "SELECT owner_run_id, generation, acquired_at, expires_at FROM profile_leases WHERE profile_id = ?1";
constexpr std::string_view kReadForAcquire =
    "SELECT owner_run_id, generation, expires_at FROM profile_leases WHERE profile_id = ?1";
constexpr std::string_view kReadForRelease =
    "SELECT owner_run_id, generation FROM profile_leases WHERE profile_id = ?1";
constexpr std::string_view kAcquire =
    "INSERT INTO profile_leases (profile_id, owner_run_id, generation, acquired_at, expires_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(profile_id) DO UPDATE SET owner_run_id = excluded.owner_run_id, "
    "generation = excluded.generation, acquired_at = excluded.acquired_at, expires_at = excluded.expires_at";
constexpr std::string_view kRenew = "UPDATE profile_leases SET generation = ?1, expires_at = ?2 WHERE profile_id = ?3";
constexpr std::string_view kRelease =
    "UPDATE profile_leases SET owner_run_id = '', expires_at = ?1 WHERE profile_id = ?2";
constexpr std::string_view kReleaseOfRun =
    "UPDATE profile_leases SET owner_run_id = '', expires_at = ?1 WHERE owner_run_id = ?2";

struct LeaseState {
  std::string owner;
  std::int64_t generation = 0;
  std::string expires_at;
};

// An expiry that does not read counts as long past.
Instant expiry_of(const std::string& text) { return parse_timestamp(text).value_or(Instant::earliest()); }

Result<std::optional<LeaseState>> read_state(Connection& conn, std::string_view profile_id) {
  auto* stmt = TRY(conn.cached(kReadForAcquire));
  return TRY(query_optional(
      *stmt,
      [](const Statement& s) -> SqlResult<LeaseState> {
        LeaseState l;
        auto owner = s.column_text(0);
        if (!owner) return core::Err(owner.error());
        auto generation = s.column_int64(1);
        if (!generation) return core::Err(generation.error());
        auto expires = s.column_text(2);
        if (!expires) return core::Err(expires.error());
        return LeaseState{*owner, *generation, *expires};
      },
      profile_id));
}

StorageError lease_lost(std::string text) { return StorageError::make(StorageError::Kind::LeaseLost, std::move(text)); }

}  // namespace

Result<ProfileLeaseRow> LeaseRepository::acquire_profile_lease_in_tx(Connection& conn, Instant now,
                                                                     std::string_view profile_id,
                                                                     std::string_view owner_run_id,
                                                                     std::uint64_t ttl_secs) {
  std::string acquired = format_timestamp(now);
  auto state = TRY(read_state(conn, profile_id));
  std::int64_t generation = 1;
  if (state) {
    bool live = expiry_of(state->expires_at) > now;
    if (live && !state->owner.empty() && state->owner != owner_run_id)
      return core::Err(StorageError::make(
          StorageError::Kind::ProfileLeaseConflict,
          "Profile " + std::string(profile_id) + " is leased by run " + state->owner + " until " + state->expires_at));
    generation = state->generation + 1;
  }
  std::string expires = format_timestamp(now.plus_seconds_saturating(ttl_secs));
  auto stmt = TRY(conn.prepare(kAcquire));
  TRY(execute_with(stmt, profile_id, owner_run_id, generation, acquired, expires));
  return ProfileLeaseRow{std::string(profile_id), std::string(owner_run_id), generation, acquired, expires};
}

Result<std::optional<ProfileLeaseRow>> LeaseRepository::get_profile_lease(std::string_view profile_id) const {
  auto conn = TRY(db_.connection());
  auto* stmt = TRY(conn->cached(kReadForGet));
  std::string id(profile_id);
  return TRY(query_optional(
      *stmt,
      [&id](const Statement& s) -> SqlResult<ProfileLeaseRow> {
        auto owner = s.column_text(0);
        if (!owner) return core::Err(owner.error());
        auto generation = s.column_int64(1);
        if (!generation) return core::Err(generation.error());
        auto acquired = s.column_text(2);
        if (!acquired) return core::Err(acquired.error());
        auto expires = s.column_text(3);
        if (!expires) return core::Err(expires.error());
        return ProfileLeaseRow{id, *owner, *generation, *acquired, *expires};
      },
      profile_id));
}

Result<ProfileLeaseRow> LeaseRepository::acquire_profile_lease(std::string_view profile_id,
                                                               std::string_view owner_run_id,
                                                               std::uint64_t ttl_secs) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn, Transaction::Kind::Immediate));
  auto row = TRY(acquire_profile_lease_in_tx(*conn, db_.now(), profile_id, owner_run_id, ttl_secs));
  TRY(tx.commit());
  return row;
}

Result<ProfileLeaseRow> LeaseRepository::renew_profile_lease(std::string_view profile_id, std::string_view owner_run_id,
                                                             std::int64_t generation, std::uint64_t ttl_secs) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn, Transaction::Kind::Immediate));
  Instant at = db_.now();
  auto state = TRY(read_state(*conn, profile_id));
  if (!state) return core::Err(lease_lost("No lease found for profile " + std::string(profile_id)));
  if (state->owner != owner_run_id || state->generation != generation)
    return core::Err(
        lease_lost("Cannot renew lease for profile " + std::string(profile_id) + ": generation or owner mismatch"));
  if (expiry_of(state->expires_at) <= at)
    return core::Err(lease_lost("Cannot renew lease for profile " + std::string(profile_id) + ": lease has expired"));
  std::string expires = format_timestamp(at.plus_seconds_saturating(ttl_secs));
  auto stmt = TRY(conn->prepare(kRenew));
  TRY(execute_with(stmt, generation + 1, expires, profile_id));
  TRY(tx.commit());
  return ProfileLeaseRow{std::string(profile_id), std::string(owner_run_id), generation + 1, format_timestamp(at),
                         expires};
}

Result<void> LeaseRepository::release_profile_lease(std::string_view profile_id, std::string_view owner_run_id,
                                                    std::int64_t generation) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn, Transaction::Kind::Immediate));
  auto* read = TRY(conn->cached(kReadForRelease));
  auto state = TRY(query_optional(
      *read,
      [](const Statement& s) -> SqlResult<std::pair<std::string, std::int64_t>> {
        auto owner = s.column_text(0);
        if (!owner) return core::Err(owner.error());
        auto g = s.column_int64(1);
        if (!g) return core::Err(g.error());
        return std::pair{*owner, *g};
      },
      profile_id));
  if (!state) return core::Ok;  // nothing to release; the transaction rolls back
  if (state->second != generation)
    return core::Err(lease_lost("Cannot release lease for profile " + std::string(profile_id) +
                                ": generation mismatch (current " + std::to_string(state->second) + ", expected " +
                                std::to_string(generation) + ")"));
  // The generation alone would let any caller that learned it release another run's lease.
  // A lease already released (empty owner) may be released again by its last holder.
  if (!state->first.empty() && state->first != owner_run_id)
    return core::Err(lease_lost("Cannot release lease for profile " + std::string(profile_id) +
                                ": owner mismatch (held by run " + state->first + ")"));
  auto stmt = TRY(conn->prepare(kRelease));
  TRY(execute_with(stmt, format_timestamp(db_.now()), profile_id));
  TRY(tx.commit());
  return core::Ok;
}

Result<std::size_t> LeaseRepository::release_leases_of_run(std::string_view owner_run_id) const {
  if (owner_run_id.empty()) return std::size_t{0};  // the owner of every released lease
  auto conn = TRY(db_.connection());
  auto stmt = TRY(conn->prepare(kReleaseOfRun));
  return static_cast<std::size_t>(TRY(execute_with(stmt, format_timestamp(db_.now()), owner_run_id)));
}

}  // namespace brindlecrest::storage
