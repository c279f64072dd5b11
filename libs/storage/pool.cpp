#include "storage/pool.hpp"

#include <cstdlib>
#include <cstdio>

#include <sqlite3.h>

#include "storage/log.hpp"

namespace brindlecrest::storage {

// --- PooledConnection ---

PooledConnection::PooledConnection(std::shared_ptr<ConnectionPool> pool, Connection conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

PooledConnection::~PooledConnection() { give_back(); }

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    other.conn_.reset();
  }
  return *this;
}

Connection& PooledConnection::operator*() {
  if (!conn_) {
    std::fprintf(stderr, "pooled connection is present until drop\n");
    std::abort();
  }
  return *conn_;
}

void PooledConnection::give_back() {
  if (!conn_ || !pool_) return;
  Connection conn = std::move(*conn_);
  conn_.reset();
  pool_->put_back(std::move(conn));
}

// --- ConnectionPool ---

ConnectionPool::ConnectionPool(std::optional<std::string> location, std::size_t max_size,
                               std::chrono::nanoseconds wait_timeout, Setup setup)
    : location_(std::move(location)),
      max_size_(max_size == 0 ? 1 : max_size),
      wait_timeout_(wait_timeout),
      setup_(std::move(setup)),
      turns_(location_ ? WriteTurns::of_file(*location_) : nullptr) {
  idle_.reserve(max_size_);
}

std::shared_ptr<ConnectionPool> ConnectionPool::create(std::optional<std::string> location, std::size_t max_size,
                                                       std::chrono::nanoseconds wait_timeout, Setup setup) {
  return std::make_shared<ConnectionPool>(std::move(location), max_size, wait_timeout, std::move(setup));
}

core::Result<PooledConnection, PoolError> ConnectionPool::get() {
  const auto deadline = std::chrono::steady_clock::now() + wait_timeout_;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!idle_.empty()) {
      Connection conn = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      return PooledConnection(shared_from_this(), std::move(conn));
    }
    if (created_ < max_size_) {
      ++created_;
      lock.unlock();
      auto opened = Connection::open(location_ ? *location_ : std::string(":memory:"));
      if (opened) opened->set_write_turns(turns_, wait_timeout_);
      SqlResult<void> ready = opened ? (setup_ ? setup_(*opened) : SqlResult<void>()) : SqlResult<void>();
      if (opened && ready) return PooledConnection(shared_from_this(), std::move(opened).value());
      SqliteError err = opened ? std::move(ready).error() : std::move(opened).error();
      {
        // The half-set-up connection closes when `opened` goes out of scope, outside the lock.
        std::lock_guard relock(mutex_);
        if (created_ > 0) --created_;
      }
      cv_.notify_one();
      return core::Err(PoolError::open(std::move(err)));
    }
    ++waiting_;
    auto status = cv_.wait_until(lock, deadline);
    --waiting_;
    if (status == std::cv_status::timeout && idle_.empty() && created_ >= max_size_)
      return core::Err(PoolError::timeout(wait_timeout_));
  }
}

void ConnectionPool::put_back(Connection conn) {
  if (conn.in_transaction()) {
    if (auto r = conn.execute_batch("ROLLBACK"); !r)
      core::log::warn(kPoolTarget, "Failed to roll back an abandoned SQLite transaction",
                      {{"error", r.error().message}});
  }
  bool keep = !conn.in_transaction() || !location_;
  std::optional<Connection> discard;
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (keep) {
      idle_.push_back(std::move(conn));
    } else {
      discard.emplace(std::move(conn));
      if (created_ > 0) --created_;
    }
    wake = waiting_ > 0;
  }
  if (wake) cv_.notify_one();
  discard.reset();
}

std::size_t ConnectionPool::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::size_t ConnectionPool::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void ConnectionPool::release_caches() {
  std::lock_guard lock(mutex_);
  for (auto& conn : idle_) (void)sqlite3_db_release_memory(conn.raw());
}

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

// --- Transaction ---

namespace {

// A transaction's pages stay in its connection's cache (up to 64 MB each) after it ends, for
// every connection that ever wrote much: eight imports queued for their turns left eight full
// caches behind. Past this size the cache is let go once the transaction is over.
constexpr int kCacheKeptAfterWrite = 16 << 20;

void release_large_cache(Connection& conn) {
  int used = 0, highest = 0;
  if (sqlite3_db_status(conn.raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) == SQLITE_OK &&
      used > kCacheKeptAfterWrite)
    (void)sqlite3_db_release_memory(conn.raw());
}

}  // namespace

SqlResult<Transaction> Transaction::begin(Connection& conn, Kind kind) {
  const char* sql = kind == Kind::Immediate   ? "BEGIN IMMEDIATE"
                    : kind == Kind::Exclusive ? "BEGIN EXCLUSIVE"
                                              : "BEGIN DEFERRED";
  WriteTurns* turns = conn.write_turns();
  if (turns && !turns->take(conn.write_turn_wait()))
    return core::Err(SqliteError::locked());
  Transaction tx(conn, turns);
  if (auto r = conn.execute_batch(sql); !r) return core::Err(std::move(r).error());
  return tx;
}

SqlResult<Transaction> Transaction::begin_read(Connection& conn) {
  if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r) return core::Err(std::move(r).error());
  return Transaction(conn, nullptr);
}

Transaction::~Transaction() {
  if (!conn_) return;
  if (conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
  end_turn();
  release_large_cache(*conn_);
}

void Transaction::end_turn() {
  if (auto* turn = std::exchange(turn_, nullptr)) turn->give_back();
}

SqlResult<void> Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  auto r = conn->execute_batch("COMMIT");
  if (!r && conn->in_transaction()) (void)conn->execute_batch("ROLLBACK");
  end_turn();
  release_large_cache(*conn);
  return r;
}

}  // namespace brindlecrest::storage
