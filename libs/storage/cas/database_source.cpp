#include "storage/cas/database_source.hpp"

#include <map>
#include <mutex>

#include "storage/database.hpp"

namespace brindlecrest::storage::cas {
namespace {

class DatabaseSource final : public ConnectionSource {
 public:
  explicit DatabaseSource(storage::Database db) : db_(std::move(db)) {}

  Result<sqlite3*> acquire() override {
    auto loan = db_.connection();
    if (!loan) return core::Err(std::move(loan).error());
    sqlite3* raw = (*loan)->raw();
    std::lock_guard lock(mu_);
    lent_.emplace(raw, std::move(loan).value());
    return raw;
  }

  void release(sqlite3* db) override {
    std::optional<PooledConnection> back;
    {
      std::lock_guard lock(mu_);
      auto it = lent_.find(db);
      if (it == lent_.end()) return;
      back.emplace(std::move(it->second));
      lent_.erase(it);
    }
    // `back` returns the connection to the pool outside our lock.
  }

 private:
  storage::Database db_;
  std::mutex mu_;
  std::map<sqlite3*, PooledConnection> lent_;
};

}  // namespace

std::shared_ptr<ConnectionSource> connections_of(const storage::Database& database) {
  return std::make_shared<DatabaseSource>(database);
}

SnapshotDb snapshot_db_of(const storage::Database& database) {
  return SnapshotDb(connections_of(database), database.snapshot_retention());
}

}  // namespace brindlecrest::storage::cas
