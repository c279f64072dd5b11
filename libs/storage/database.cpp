#include "storage/database.hpp"

namespace brindlecrest::storage {

Database Database::from_pool(std::shared_ptr<ConnectionPool> pool, Clock clock) {
  auto shared = std::make_shared<Shared>();
  shared->pool = std::move(pool);
  shared->clock = clock ? std::move(clock) : system_clock();
  return Database(std::move(shared));
}

Database Database::for_file(const std::filesystem::path& path, Clock clock) {
  return from_pool(ConnectionPool::create(path.string(), kPoolSize, kPoolWait, &Database::apply_pragmas),
                   std::move(clock));
}

SqlResult<void> Database::apply_pragmas(Connection& conn) {
  // The busy wait comes first: on a file that another process is creating, even the first
  // pragma has to read the schema and would fail at once on its lock.
  return conn.execute_batch(
      "PRAGMA busy_timeout = 30000;"
      "PRAGMA synchronous = NORMAL;"
      "PRAGMA foreign_keys = ON;"
      "PRAGMA temp_store = MEMORY;"
      "PRAGMA cache_size = -64000;");
}

Result<PooledConnection> Database::connection() const {
  auto loan = shared_->pool->get();
  if (!loan) return core::Err(StorageError::pool(loan.error()));
  return std::move(loan).value();
}

}  // namespace brindlecrest::storage
