#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "storage/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace brindlecrest::storage {

class WriteTurns;

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX.
inline constexpr int kDefaultOpenFlags = 0x8046;

// A bound SQL NULL.
struct SqlNull {};

// One prepared statement. Owns its handle; movable, not copyable. Parameters are numbered from 1
// and columns from 0, as in SQLite.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int parameter_count() const;

  SqlResult<void> bind(int index, SqlNull);
  SqlResult<void> bind(int index, std::int64_t value);
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, std::int64_t>) SqlResult<void> bind(int index, T value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  SqlResult<void> bind(int index, double value);
  SqlResult<void> bind(int index, std::string_view value);
  SqlResult<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  SqlResult<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  SqlResult<void> bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind(index, SqlNull{});
  }
  SqlResult<void> bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bind(index, SqlNull{});
  }
  SqlResult<void> bind_blob(int index, const void* data, std::size_t size);

  // Resets the statement and binds ?1, ?2, ... in order; a count that differs from the
  // statement's parameter count is an error before anything is bound.
  template <class... Args>
  SqlResult<void> bind_all(const Args&... args) {
    reset();
    if (parameter_count() != static_cast<int>(sizeof...(Args))) return core::Err(count_error(sizeof...(Args)));
    SqlResult<void> result;
    if constexpr (sizeof...(Args) > 0) {
      int index = 0;
      (void)((result = bind(++index, args), result.has_value()) && ...);
    }
    return result;
  }

  // Runs one step: true when a row is ready, false when the statement is done.
  SqlResult<bool> step();
  // Steps to the end; answers the number of rows the statement changed.
  SqlResult<std::int64_t> execute();
  // Back to the start, bindings cleared.
  void reset();

  int column_count() const;
  bool column_is_null(int column) const;
  // Typed reads refuse a column of another storage class (NULL included) and text that is not UTF-8.
  SqlResult<std::string> column_text(int column) const;
  SqlResult<std::int64_t> column_int64(int column) const;
  SqlResult<double> column_double(int column) const;
  SqlResult<std::string> column_blob(int column) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  SqliteError count_error(std::size_t given) const;
  SqliteError last_error(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Process-wide SQLite settings, applied once before the first connection opens. Memory
// statistics are off: they take one global lock around every allocation, which made lookups
// from several threads at once slower than from one.
void configure_sqlite_once();

// One SQLite connection with its cache of prepared statements. Used by one thread at a time.
class Connection {
 public:
  static constexpr std::size_t kStatementCacheSize = 16;

  // Opens `location` (":memory:" for a private in-memory database) with `flags`.
  static SqlResult<Connection> open(const std::string& location, int flags = kDefaultOpenFlags);

  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a batch of statements without parameters.
  SqlResult<void> execute_batch(std::string_view sql);
  // The same for a batch that SQLite refuses with "database is locked" at once instead of
  // waiting for the busy time-out (a change of the journal mode): tries again until `wait` has
  // passed, then answers the last error.
  SqlResult<void> execute_batch_waiting(std::string_view sql, std::chrono::milliseconds wait);
  // Prepares a statement for this call only.
  SqlResult<Statement> prepare(std::string_view sql);
  // A statement from the per-connection cache, reset with its bindings cleared. The reference
  // stays valid until 16 other statements have been taken from the cache.
  SqlResult<Statement*> cached(std::string_view sql);

  // The turns its write transactions take, with the longest wait for one; none (the default)
  // takes no turn.
  void set_write_turns(std::shared_ptr<WriteTurns> turns, std::chrono::nanoseconds wait);
  WriteTurns* write_turns() const { return turns_.get(); }
  std::chrono::nanoseconds write_turn_wait() const { return turn_wait_; }

  // True while an explicit transaction is open (SQLite's autocommit flag is off).
  bool in_transaction() const;
  std::int64_t changes() const;
  sqlite3* raw() const { return db_; }

  SqliteError last_error(int rc) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();

  sqlite3* db_ = nullptr;
  // Most recently used first.
  std::list<std::pair<std::string, Statement>> cache_;
  std::shared_ptr<WriteTurns> turns_;
  std::chrono::nanoseconds turn_wait_{0};
};

// Runs a statement whose parameters are already bound and hands its first row to `mapper`.
// No row is an error of its own (SqliteError::no_row()).
template <class Mapper>
auto query_one(Statement& stmt, Mapper&& mapper) -> decltype(mapper(stmt)) {
  auto row = stmt.step();
  if (!row) {
    stmt.reset();
    return core::Err(std::move(row).error());
  }
  if (!*row) {
    stmt.reset();
    return core::Err(SqliteError{SqliteError::kNoRow, "query returned no rows"});
  }
  auto out = mapper(stmt);
  stmt.reset();
  return out;
}

// The common mappers.
inline SqlResult<std::string> one_text(const Statement& s) { return s.column_text(0); }
inline SqlResult<std::int64_t> one_int(const Statement& s) { return s.column_int64(0); }

// Binds, then query_one: `query_one_with(stmt, mapper, params...)`.
template <class Mapper, class... Args>
auto query_one_with(Statement& stmt, Mapper&& mapper, const Args&... args) -> decltype(mapper(stmt)) {
  auto bound = stmt.bind_all(args...);
  if (!bound) return core::Err(std::move(bound).error());
  return query_one(stmt, std::forward<Mapper>(mapper));
}

// Like query_one_with, but "no row" answers std::nullopt.
template <class Mapper, class... Args>
auto query_optional(Statement& stmt, Mapper&& mapper, const Args&... args)
    -> SqlResult<std::optional<typename decltype(mapper(stmt))::value_type>> {
  auto r = query_one_with(stmt, std::forward<Mapper>(mapper), args...);
  if (r) return std::optional(std::move(r).value());
  if (r.error().no_row()) return std::nullopt;
  return core::Err(std::move(r).error());
}

// Binds and executes: answers the number of rows changed.
template <class... Args>
SqlResult<std::int64_t> execute_with(Statement& stmt, const Args&... args) {
  auto bound = stmt.bind_all(args...);
  if (!bound) return core::Err(std::move(bound).error());
  return stmt.execute();
}

}  // namespace brindlecrest::storage
