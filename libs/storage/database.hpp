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
#include <vector>

#include "storage/error.hpp"
#include "storage/pool.hpp"
#include "storage/sqlite.hpp"
#include "storage/timestamp.hpp"

namespace brindlecrest::storage {

// The store handle: the connection pool, the clock and the snapshot retention. Cheap to copy;
// copies share everything. The repositories (profile_repo.hpp, cookie_repo.hpp, ...) each hold
// a copy; every repository method takes one pooled connection for its whole duration and gives
// it back on every path.
class Database {
 public:
  static constexpr std::size_t kPoolSize = 16;
  static constexpr std::chrono::seconds kPoolWait{30};
  static constexpr std::uint32_t kSnapshotRetention = 3;
  // How long a statement waits for a lock held by another connection (the busy time-out): as
  // long as for a connection or a write turn. Writers of this process queue for their turn
  // first, so this is the wait for another process's writes, which may come in a row: eight
  // large imports queued in the desktop held the lock for longer than 5 s together.
  static constexpr std::chrono::milliseconds kBusyTimeout{30000};

  static Database from_pool(std::shared_ptr<ConnectionPool> pool, Clock clock = system_clock());

  // The per-connection set-up: a 30,000 ms busy wait, then synchronous NORMAL, foreign keys on,
  // temp store in memory and a 64,000 KiB page cache.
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
  // SQLite's quick integrity check, which reads every page and writes nothing: the problems it
  // found (at most `max_problems`), none for a sound file. Damage that stops the check itself
  // is reported as its one problem, and so is a file whose length is not a whole number of pages.
  Result<std::vector<std::string>> quick_check(std::size_t max_problems = 10) const;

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
