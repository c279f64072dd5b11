#pragma once

#include "storage/cas/db.hpp"

namespace brindlecrest::storage {
class Database;
}

namespace brindlecrest::storage::cas {

// A SnapshotDb over the application's database pool, with its retention count, so snapshots and
// the repositories share one pool.
SnapshotDb snapshot_db_of(const storage::Database& database);

}  // namespace brindlecrest::storage::cas
