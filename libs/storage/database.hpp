#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "proto/settings.hpp"
#include "storage/cookies.hpp"
#include "storage/error.hpp"
#include "storage/profile_record.hpp"
#include "storage/run_record.hpp"
#include "storage/saved_proxy.hpp"
#include "storage/workflow_store.hpp"
#include "storage/pool.hpp"
#include "storage/sqlite.hpp"
#include "storage/timestamp.hpp"

namespace brindlecrest::storage {

// The store handle. Cheap to copy; copies share the pool, the clock and the snapshot retention.
// Every method takes one pooled connection for its whole duration and gives it back on every path.
class Database {
 public:
  static constexpr std::size_t kPoolSize = 16;
  static constexpr std::chrono::seconds kPoolWait{30};
  static constexpr std::uint32_t kSnapshotRetention = 3;

  static Database from_pool(std::shared_ptr<ConnectionPool> pool, Clock clock = system_clock());

  // The per-connection set-up: synchronous NORMAL, foreign keys on, temp store in memory, a
  // 64,000 KiB page cache and a 5,000 ms busy wait.
  static SqlResult<void> apply_pragmas(Connection& conn);

  // A pool of `kPoolSize` connections to `path` (waiting up to kPoolWait) wrapped in a Database.
  // Opens nothing yet.
  static Database for_file(const std::filesystem::path& path, Clock clock = system_clock());

  const std::shared_ptr<ConnectionPool>& pool() const { return shared_->pool; }
  std::uint32_t snapshot_retention() const { return shared_->snapshot_retention.load(); }

  // One loan from the pool, its failure mapped to StorageError::Pool.
  Result<PooledConnection> connection() const;
  Instant now() const { return shared_->clock(); }
  std::int64_t unix_now() const { return now().seconds; }

  // --- schema (schema.cpp) ---

  // Creates or brings up to date every table, the trigger and the indexes; WAL mode. Safe to run
  // on every start.
  Result<void> init_schema() const;
  // Adds each (name, definition) column the table lacks (names compared in ASCII lower case).
  static SqlResult<void> add_missing_columns(Connection& conn, std::string_view table,
                                             std::span<const std::pair<std::string_view, std::string_view>> columns);
  // Deletes cookies, session states, leases, snapshots, manifests and run events whose owner is gone.
  Result<void> delete_orphan_rows() const;

  // --- profiles (profile_repo.cpp) ---
  // Reading is tolerant: a JSON column this build cannot read falls back (with a warning) and
  // the rest of the profile loads. Saving writes such a column's stored text back unchanged.

  // ProfileNotFound carrying the id when there is no row.
  Result<ProfileRecord> get_profile(std::string_view id) const;
  // Newest created_at first.
  Result<std::vector<ProfileRecord>> list_profiles() const;
  // Only the ids that exist, in no particular order.
  Result<std::vector<ProfileRecord>> get_profiles_by_ids(const std::vector<std::string>& ids) const;
  Result<ProfilePage> query_profiles(const ProfileListQuery& query) const;
  // Whether another profile has this name (trimmed; ASCII letter case ignored).
  Result<bool> profile_name_taken(std::string_view name, std::optional<std::string_view> exclude_id = {}) const;
  // One write transaction; on failure nothing of the record is stored.
  Result<void> save_profile(const ProfileRecord& record) const;
  // One write transaction over batches of 50; any failure leaves every row as it was.
  Result<void> save_profiles(const std::vector<ProfileRecord>& records) const;
  // Removes the profiles with their cookies, session states, leases and snapshots; answers the
  // number of profiles removed.
  Result<std::uint32_t> delete_profiles(const std::vector<std::string>& ids) const;

  // --- secrets (secrets_repo.cpp) ---
  // Seals plain-text proxy passwords left by older builds, all or none; answers (profiles
  // sealed, rows updated). Does nothing without an installed codec.
  Result<std::pair<std::uint32_t, std::uint64_t>> seal_legacy_proxy_passwords() const;

  // --- saved proxies (proxy_repo.cpp) ---
  Result<std::optional<SavedProxyRecord>> get_saved_proxy(std::string_view id) const;
  // Newest first; one unreadable row fails the list with CorruptRecord.
  Result<std::vector<SavedProxyRecord>> list_saved_proxies() const;
  // Entries whose endpoint (or id) is already stored are skipped and counted.
  Result<InsertedSavedProxies> insert_saved_proxies(const std::vector<NewSavedProxy>& entries, std::int64_t now) const;
  // SavedProxyNotFound, or SavedProxyConflict naming the entry that already has the endpoint.
  Result<SavedProxyRecord> update_saved_proxy(std::string_view id, const ProxyConfig& proxy, std::string_view label,
                                              std::int64_t now) const;
  Result<std::uint32_t> delete_saved_proxies(const std::vector<std::string>& ids) const;
  Result<void> record_proxy_tests(const std::vector<ProxyTestResult>& results, std::int64_t tested_at) const;
  Result<std::map<std::string, std::uint32_t>> count_profiles_by_endpoint() const;

  // --- leases (lease_repo.cpp) ---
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
  // The acquisition step inside a transaction the caller opened.
  static Result<ProfileLeaseRow> acquire_profile_lease_in_tx(Connection& tx, Instant now, std::string_view profile_id,
                                                             std::string_view owner_run_id, std::uint64_t ttl_secs);

  // --- runs and their journal (run_repo.cpp) ---
  // The run in status "Created", its lease (when it has a profile) and journal entry 1, together.
  Result<CreatedRun> create_run(const NewRun& run) const;
  // Compare-and-set: InvalidStateTransition unless the run is in `expected`; appends one entry.
  Result<RunEvent> transition_run_status(std::string_view run_id, std::string_view workflow_id,
                                         const std::optional<std::string>& profile_id, std::string_view expected,
                                         std::string_view next, const RunEventPayload& payload) const;
  Result<std::optional<std::string>> get_run_status(std::string_view run_id) const;
  Result<std::optional<RunRecord>> get_run(std::string_view run_id) const;
  // The events with sequence > after_seq, at most `limit`, ascending. `next_seq` is the sequence
  // of the last event returned, so handing it back as `after_seq` reads the next page with
  // nothing skipped. An unreadable payload comes back as the fallback Custom payload.
  Result<RunEventsPage> list_run_events(std::string_view run_id, std::int64_t after_seq, std::uint32_t limit) const;
  // Newest first, at most 100, each with the error of its latest RunFailed entry.
  Result<std::vector<RecentRun>> list_recent_runs(std::uint64_t limit) const;

  // --- cookies and session states (cookie_repo.cpp) ---
  Result<void> upsert_profile_cookies(std::string_view profile_id, const std::vector<CookieItem>& cookies) const;
  // All entries in one transaction; an empty list takes no connection.
  Result<void> upsert_cookies(const std::vector<ProfileCookies>& entries) const;
  Result<std::vector<CookieItem>> list_cookies(std::string_view profile_id,
                                               std::optional<std::string_view> domain = {}) const;
  Result<void> delete_cookies(std::string_view profile_id) const;
  Result<void> save_session_state(const SessionState& state) const;
  // ProfileNotFound when the profile has no saved state.
  Result<SessionState> load_session_state(std::string_view profile_id) const;
  Result<std::unordered_map<std::string, std::int64_t>> list_session_state_times() const;

  // --- settings and workflows (settings_repo.cpp) ---
  Result<std::optional<std::string>> get_app_setting(std::string_view key) const;
  Result<void> put_app_setting(std::string_view key, std::string_view value_json) const;
  // The defaults for a missing or unreadable 'global' row.
  Result<proto::AppSettings> load_app_settings() const;
  Result<void> save_app_settings(const proto::AppSettings& settings) const;
  // WorkflowNotFound, or Serialization when the stored document does not read.
  Result<StoredWorkflow> get_workflow_json(std::string_view id,
                                           const WorkflowCodec& codec = definition_codec()) const;
  // Empty times are filled with now; the checksum is always recomputed from the content.
  Result<void> save_workflow(std::string_view document, const WorkflowCodec& codec = definition_codec()) const;
  // Most recently updated first; a row that does not read is skipped with a warning naming it.
  Result<std::vector<StoredWorkflow>> list_workflows(const WorkflowCodec& codec = definition_codec()) const;
  Result<void> delete_workflow(std::string_view id) const;

 private:
  struct Shared {
    std::shared_ptr<ConnectionPool> pool;
    Clock clock;
    std::atomic<std::uint32_t> snapshot_retention{kSnapshotRetention};
  };
  explicit Database(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
};

}  // namespace brindlecrest::storage
