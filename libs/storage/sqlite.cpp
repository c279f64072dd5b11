#include "storage/sqlite.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace brindlecrest::storage {

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

bool file_level(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB: return true;
    default: return false;
  }
}

// Why a database file cannot be opened or written, from the file system itself: SQLite's own
// errno is often that of its last fallback (a read-only retry of a missing file says "No such
// file or directory" where the folder refused the write). The journal and WAL files live beside
// the file, so its folder must be writable too.
int access_errno(const std::string& file) {
  if (file.empty() || file == ":memory:" || file.starts_with("file:")) return 0;
  if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), R_OK | W_OK) != 0) return errno;
  const std::filesystem::path dir = std::filesystem::path(file).parent_path();
  return ::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0 ? errno : 0;
}

// The one place an SQLite failure becomes an SqliteError. SQLite's own text stays as it is; a
// failure of the file itself also names the file and, when one is known, the reason
// ("unable to open database file" alone says neither).
SqliteError error_of(sqlite3* db, int rc, const char* message, std::string_view location) {
  SqliteError err{rc, message ? message : db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
  if ((rc & 0xFF) == SQLITE_BUSY) return SqliteError::locked();
  if (!file_level(rc)) return err;
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  const std::string name = file && *file ? std::string(file) : std::string(location);
  if (name.empty()) return err;
  err.system_errno = access_errno(name);
  if (err.system_errno == 0 && db) err.system_errno = sqlite3_system_errno(db);
  err.message = err.system_errno ? fmt::format("{} ({}: {})", err.message, name, std::strerror(err.system_errno))
                                 : fmt::format("{} ({})", err.message, name);
  return err;
}

SqliteError type_error(int column, int want, int got) {
  return {SqliteError::kColumnType, fmt::format("invalid column type {} at index: {}, expected {}",
                                                storage_class_name(got), column, storage_class_name(want))};
}

}  // namespace

// --- Statement ---

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqliteError Statement::last_error(int rc) const { return error_of(db_, rc, nullptr, {}); }

SqliteError Statement::count_error(std::size_t given) const {
  return {SqliteError::kParameterCount,
          fmt::format("wrong number of parameters passed to query. Got {}, needed {}", given, parameter_count())};
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

SqlResult<void> Statement::bind(int index, SqlNull) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return core::Err(last_error(rc));
  return core::Ok;
}

SqlResult<void> Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return core::Err(last_error(rc));
  return core::Ok;
}

SqlResult<void> Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return core::Err(last_error(rc));
  return core::Ok;
}

SqlResult<void> Statement::bind(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return core::Err(last_error(rc));
  return core::Ok;
}

SqlResult<void> Statement::bind_blob(int index, const void* data, std::size_t size) {
  int rc = sqlite3_bind_blob64(stmt_, index, size ? data : "", size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return core::Err(last_error(rc));
  return core::Ok;
}

SqlResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  auto err = last_error(rc);
  sqlite3_reset(stmt_);
  return core::Err(std::move(err));
}

SqlResult<std::int64_t> Statement::execute() {
  for (;;) {
    auto r = step();
    if (!r) return core::Err(std::move(r).error());
    if (!*r) break;
  }
  std::int64_t n = db_ ? sqlite3_changes64(db_) : 0;
  sqlite3_reset(stmt_);
  return n;
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

SqlResult<std::string> Statement::column_text(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return core::Err(type_error(column, SQLITE_TEXT, type));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  std::string out(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  if (auto bad = core::first_invalid_utf8(out); bad != std::string::npos)
    return core::Err(SqliteError{SqliteError::kNotUtf8,
                                 fmt::format("column {} is not valid UTF-8 (invalid byte at offset {})", column, bad)});
  return out;
}

SqlResult<std::int64_t> Statement::column_int64(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) return core::Err(type_error(column, SQLITE_INTEGER, type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

SqlResult<double> Statement::column_double(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, column));
  if (type != SQLITE_FLOAT) return core::Err(type_error(column, SQLITE_FLOAT, type));
  return sqlite3_column_double(stmt_, column);
}

SqlResult<std::string> Statement::column_blob(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_BLOB) return core::Err(type_error(column, SQLITE_BLOB, type));
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// --- Connection ---

void configure_sqlite_once() {
  static std::once_flag once;
  // Refused (and harmless) when something in the process already started SQLite.
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

SqlResult<Connection> Connection::open(const std::string& location, int flags) {
  configure_sqlite_once();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(location.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError err = error_of(db, rc, nullptr, location);
    if (db) sqlite3_close_v2(db);
    return core::Err(std::move(err));
  }
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

Connection::~Connection() { close(); }

void Connection::close() {
  cache_.clear();  // statements first: they belong to the handle
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      turns_(std::move(other.turns_)),
      turn_wait_(other.turn_wait_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    turns_ = std::move(other.turns_);
    turn_wait_ = other.turn_wait_;
  }
  return *this;
}

void Connection::set_write_turns(std::shared_ptr<WriteTurns> turns, std::chrono::nanoseconds wait) {
  turns_ = std::move(turns);
  turn_wait_ = wait;
}

SqliteError Connection::last_error(int rc) const { return error_of(db_, rc, nullptr, {}); }

SqlResult<void> Connection::execute_batch(std::string_view sql) {
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    SqliteError err = error_of(db_, rc, msg, {});
    sqlite3_free(msg);
    return core::Err(std::move(err));
  }
  return core::Ok;
}

SqlResult<void> Connection::execute_batch_waiting(std::string_view sql, std::chrono::milliseconds wait) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = 1ms;
  for (;;) {
    auto r = execute_batch(sql);
    if (r || !r.error().busy() || std::chrono::steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, 50ms);
  }
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return core::Err(last_error(rc));
  if (!stmt) return core::Err(SqliteError{SQLITE_MISUSE, "empty SQL statement"});
  return Statement(db_, stmt);
}

SqlResult<Statement*> Connection::cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      cache_.splice(cache_.begin(), cache_, it);
      cache_.front().second.reset();
      return &cache_.front().second;
    }
  }
  auto stmt = prepare(sql);
  if (!stmt) return core::Err(std::move(stmt).error());
  cache_.emplace_front(std::string(sql), std::move(stmt).value());
  if (cache_.size() > kStatementCacheSize) cache_.pop_back();
  return &cache_.front().second;
}

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

}  // namespace brindlecrest::storage
