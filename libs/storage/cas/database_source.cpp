/*
 * Passes the database's pool and its retention count at this moment to a new SnapshotDb.
 */
#include "storage/cas/database_source.hpp"

#include "storage/database.hpp"

namespace brindlecrest::storage::cas {

SnapshotDb snapshot_db_of(const storage::Database& database) {
  return SnapshotDb(database.pool(), database.snapshot_retention());
}

}  // namespace brindlecrest::storage::cas
