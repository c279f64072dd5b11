#pragma once

#include <memory>

#include "storage/cas/db.hpp"

#include "storage/error.hpp"

namespace brindlecrest::storage {
class Database;
}

namespace brindlecrest::storage::cas {

// The application's database pool as the chunk store's connection source, so snapshots and
// the repositories share one pool.
std::shared_ptr<ConnectionSource> connections_of(const storage::Database& database);

// A SnapshotDb over the application's database, with its retention count.
SnapshotDb snapshot_db_of(const storage::Database& database);

// The store-wide error for a chunk-store error, kind for kind. A profile whose active snapshot
// row is gone has no kind of its own there; it becomes CorruptRecord, never SnapshotNotFound,
// so that a caller never mistakes it for a profile without data.
storage::StorageError to_storage_error(const StorageError& e);

}  // namespace brindlecrest::storage::cas
