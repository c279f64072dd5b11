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

}  // namespace brindlecrest::storage::cas
