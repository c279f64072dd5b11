#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/error.hpp"
#include "storage/sqlite.hpp"
#include "storage/write_turns.hpp"

namespace brindlecrest::storage {

class ConnectionPool;

// The loan of one pooled connection. Dropping it gives the connection back, rolled back first
// when a transaction was left open.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<ConnectionPool> pool, Connection conn);
  ~PooledConnection();
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;

  Connection& operator*();
  Connection* operator->() { return &**this; }

 private:
  void give_back();

  std::shared_ptr<ConnectionPool> pool_;
  std::optional<Connection> conn_;
};

// A fixed-size pool of SQLite connections to one database. Connections open lazily and are
// reused newest-first; a caller waits up to `wait_timeout` for a free one.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  using Setup = std::function<SqlResult<void>(Connection&)>;

  // `location` empty means a private in-memory database per connection. `max_size` 0 counts as 1.
  // Opens nothing yet.
  static std::shared_ptr<ConnectionPool> create(std::optional<std::string> location, std::size_t max_size,
                                                std::chrono::nanoseconds wait_timeout, Setup setup);

  // A free connection, a newly opened one, or, once the deadline passes with every connection
  // lent out, PoolError::Timeout. A failed open or set-up frees its place for a later call.
  core::Result<PooledConnection, PoolError> get();

  std::size_t max_size() const { return max_size_; }
  std::chrono::nanoseconds wait_timeout() const { return wait_timeout_; }
  bool in_memory() const { return !location_; }
  const std::optional<std::string>& location() const { return location_; }
  // Open connections, lent and idle together.
  std::size_t created() const;
  std::size_t idle_count() const;
  // Callers blocked in get() right now.
  std::size_t waiting() const;
  // Drops the page caches of the idle connections (each fills to the database's size under a
  // burst of reads, a copy per connection); they fill again as they are used.
  void release_caches();

  ConnectionPool(std::optional<std::string> location, std::size_t max_size, std::chrono::nanoseconds wait_timeout,
                 Setup setup);

 private:
  friend class PooledConnection;
  void put_back(Connection conn);

  std::optional<std::string> location_;
  std::size_t max_size_;
  std::chrono::nanoseconds wait_timeout_;
  Setup setup_;
  // The write turns of the file, shared with every pool on it in this process; a writer waits
  // for its turn as long as for a connection.
  std::shared_ptr<WriteTurns> turns_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Connection> idle_;
  std::size_t created_ = 0;
  std::size_t waiting_ = 0;
};

// A transaction scope on one connection. Leaving it without commit rolls back when the
// connection is still inside a transaction.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate, Exclusive };

  // A transaction that may write. It first waits for the connection's write turn (when it has
  // turns), which it holds until it commits or rolls back; a wait that runs out fails with
  // SqliteError::locked().
  static SqlResult<Transaction> begin(Connection& conn, Kind kind = Kind::Deferred);
  // A deferred transaction that only reads: it takes no turn, so writers go on meanwhile.
  static SqlResult<Transaction> begin_read(Connection& conn);
  ~Transaction();
  Transaction(Transaction&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), turn_(std::exchange(other.turn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;

  // A failed COMMIT rolls back before its error is returned.
  SqlResult<void> commit();
  Connection& connection() { return *conn_; }

 private:
  Transaction(Connection& conn, WriteTurns* turn) : conn_(&conn), turn_(turn) {}
  void end_turn();
  Connection* conn_;
  WriteTurns* turn_;  // held until the transaction ends
};

}  // namespace brindlecrest::storage
