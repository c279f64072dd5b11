#include "storage/cas/db.hpp"

#include <sqlite3.h>

#include "storage/cas/codec.hpp"
#include "storage/cas/error_context.hpp"
#include "core/log/log.hpp"
#include "storage/log.hpp"
#include "storage/sqlite.hpp"

namespace brindlecrest::storage::cas {
namespace {

StorageError db_error(sqlite3* db) {
  if (!db) return StorageError::database({SQLITE_NOMEM, "out of memory"});
  return StorageError::database({sqlite3_extended_errcode(db), sqlite3_errmsg(db)});
}

class Stmt {
 public:
  static Result<Stmt> prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return core::Err(db_error(db));
    return Stmt(db, s);
  }
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(std::exchange(o.s_, nullptr)) {}
  ~Stmt() { sqlite3_finalize(s_); }

  Stmt& text(int i, std::string_view v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& i64(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& blob(int i, std::span<const std::uint8_t> v) {
    sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True for a row, false when done.
  Result<bool> step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return core::Err(db_error(db_));
  }
  Result<void> run() {
    auto r = step();
    if (!r) return core::Err(std::move(r).error());
    return core::Ok;
  }
  Result<void> reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    return core::Ok;
  }
  bool is_null(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
  int type(int c) const { return sqlite3_column_type(s_, c); }
  std::int64_t col_i64(int c) const { return sqlite3_column_int64(s_, c); }
  std::string col_text(int c) const {
    auto* p = sqlite3_column_text(s_, c);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s_, c)))
             : std::string();
  }
  std::span<const std::uint8_t> col_blob(int c) const {
    const void* p = sqlite3_column_blob(s_, c);
    int n = sqlite3_column_bytes(s_, c);
    return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
  }
  int changes() const { return sqlite3_changes(db_); }

 private:
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  sqlite3* db_;
  sqlite3_stmt* s_;
};

// Commits on request; otherwise the connection's release rolls back.
Result<void> commit(Connection& c) { return c.exec("COMMIT"); }

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string json_string_array(const std::vector<std::string>& v, std::size_t from, std::size_t to) {
  std::string out = "[";
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ',';
    out += '"';
    for (char ch : v[i]) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  out += ']';
  return out;
}

constexpr const char* kRegisterChunk =
    "INSERT INTO cas_chunks (hash, uncompressed_size, compressed_size, ref_count, created_at) "
    "VALUES (?1, ?2, ?3, 1, ?4) ON CONFLICT(hash) DO NOTHING";
constexpr const char* kChunkSize = "SELECT compressed_size FROM cas_chunks WHERE hash = ?1";
constexpr const char* kInsertSnapshot =
    "INSERT INTO snapshots (snapshot_id, profile_id, manifest_id, manifest_json, "
    "total_uncompressed_bytes, total_compressed_bytes, note, created_at) "
    "VALUES (?1, ?2, ?3, '', ?4, ?5, ?6, ?7);";
constexpr const char* kInsertManifest = "INSERT INTO snapshot_manifests (snapshot_id, manifest_zst) VALUES (?1, ?2)";
constexpr const char* kSetActive = "UPDATE profiles SET active_snapshot_id = ?1, updated_at = ?2 WHERE id = ?3;";
constexpr const char* kPruneProfile =
    "DELETE FROM snapshots WHERE profile_id = ?1 AND snapshot_id <> ?2 AND rowid NOT IN ("
    "SELECT rowid FROM snapshots WHERE profile_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT ?3);";
constexpr const char* kLoadActive =
    "SELECT p.active_snapshot_id, s.snapshot_id, s.manifest_json, m.manifest_zst "
    "FROM profiles p "
    "LEFT JOIN snapshots s ON s.snapshot_id = p.active_snapshot_id "
    "LEFT JOIN snapshot_manifests m ON m.snapshot_id = s.snapshot_id "
    "WHERE p.id = ?1;";
constexpr const char* kAllBlobs = "SELECT snapshot_id, manifest_zst FROM snapshot_manifests ORDER BY snapshot_id";
constexpr const char* kInlineHashes =
    "SELECT DISTINCT json_extract(c.value, '$.hash') "
    "FROM snapshots, json_each(manifest_json, '$.files') f, json_each(f.value, '$.chunks') c "
    "WHERE manifest_json <> '' AND json_extract(c.value, '$.hash') IS NOT NULL";
constexpr const char* kInlineTexts = "SELECT snapshot_id, manifest_json FROM snapshots WHERE manifest_json <> '' ORDER BY rowid";
constexpr const char* kDeleteChunks = "DELETE FROM cas_chunks WHERE hash IN (SELECT value FROM json_each(?1))";
constexpr const char* kStats =
    "SELECT COUNT(*), COALESCE(SUM(uncompressed_size), 0), COALESCE(SUM(compressed_size), 0) FROM cas_chunks";
constexpr const char* kInlineBatch =
    "SELECT rowid, snapshot_id, manifest_json FROM snapshots WHERE rowid > ?1 AND manifest_json <> '' "
    "ORDER BY rowid LIMIT ?2";
constexpr const char* kExistingBlob = "SELECT manifest_zst FROM snapshot_manifests WHERE snapshot_id = ?1";
constexpr const char* kUpsertManifest =
    "INSERT INTO snapshot_manifests (snapshot_id, manifest_zst) VALUES (?1, ?2) "
    "ON CONFLICT(snapshot_id) DO UPDATE SET manifest_zst = excluded.manifest_zst";
constexpr const char* kClearInline = "UPDATE snapshots SET manifest_json = '' WHERE rowid = ?1";
constexpr const char* kPruneAll =
    "DELETE FROM snapshots WHERE rowid IN ("
    "SELECT ranked.row_id FROM ("
    "SELECT s.rowid AS row_id, s.snapshot_id AS snapshot_id, p.active_snapshot_id AS active_snapshot_id, "
    "ROW_NUMBER() OVER (PARTITION BY s.profile_id ORDER BY s.created_at DESC, s.rowid DESC) AS age_rank "
    "FROM snapshots s INNER JOIN profiles p ON p.id = s.profile_id "
    "WHERE s.profile_id IN (SELECT profile_id FROM snapshots GROUP BY profile_id HAVING COUNT(*) > ?1)"
    ") AS ranked WHERE ranked.age_rank > ?1 AND ranked.snapshot_id <> ranked.active_snapshot_id);";

constexpr std::int64_t kCompactionBatch = 32;
constexpr std::size_t kIdsPerStatement = 500;

}  // namespace

Result<std::shared_ptr<SqliteFilePool>> SqliteFilePool::open(const std::filesystem::path& file, std::size_t size) {
  std::shared_ptr<SqliteFilePool> pool(new SqliteFilePool(file, size == 0 ? 1 : size));
  auto first = pool->open_one();
  if (!first) return core::Err(std::move(first).error());
  pool->idle_.push_back(*first);
  pool->open_ = 1;
  return pool;
}

SqliteFilePool::~SqliteFilePool() {
  for (sqlite3* db : idle_) sqlite3_close_v2(db);
}

Result<sqlite3*> SqliteFilePool::open_one() {
  storage::configure_sqlite_once();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return core::Err(StorageError::make(StorageError::Kind::Pool, "failed to open SQLite connection: " + msg));
  }
  sqlite3_busy_timeout(db, 5000);
  char* err = nullptr;
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr,
                    nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : "setup failed";
    sqlite3_free(err);
    sqlite3_close_v2(db);
    return core::Err(StorageError::make(StorageError::Kind::Pool, "failed to open SQLite connection: " + msg));
  }
  return db;
}

Result<sqlite3*> SqliteFilePool::acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      sqlite3* db = idle_.back();
      idle_.pop_back();
      return db;
    }
    ++open_;
  }
  auto r = open_one();
  if (!r) {
    std::lock_guard lock(mu_);
    --open_;
  }
  return r;
}

void SqliteFilePool::release(sqlite3* db) {
  std::lock_guard lock(mu_);
  if (idle_.size() < size_) {
    idle_.push_back(db);
  } else {
    --open_;
    sqlite3_close_v2(db);
  }
}

Connection::~Connection() {
  if (!db_) return;
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  src_->release(db_);
}

Result<void> Connection::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return core::Err(StorageError::make(StorageError::Kind::Database, msg));
  }
  return core::Ok;
}

Result<Connection> SnapshotDb::connect() const {
  auto db = source_->acquire();
  if (!db) return core::Err(std::move(db).error());
  return Connection(source_.get(), *db);
}

Result<std::uint64_t> SnapshotDb::register_cas_chunks(const std::vector<FileEntry>& files,
                                                      const HashSet* known_rows) const {
  std::vector<const FileEntry*> all;
  all.reserve(files.size());
  for (const FileEntry& f : files) all.push_back(&f);
  return register_cas_chunks(all, known_rows);
}

Result<std::uint64_t> SnapshotDb::register_cas_chunks(const std::vector<const FileEntry*>& files,
                                                      const HashSet* known_rows) const {
  auto c = TRY(connect());
  RETURN_IF_ERROR(c.exec("BEGIN DEFERRED"));
  auto st = TRY(Stmt::prepare(c.get(), kRegisterChunk));
  std::int64_t now = unix_now();
  std::uint64_t inserted = 0;
  for (const FileEntry* f : files) {
    for (const ChunkRef& ch : f->chunks) {
      if (known_rows && known_rows->contains(ch.hash)) continue;
      st.text(1, ch.hash).i64(2, ch.uncompressed_size).i64(3, ch.compressed_size).i64(4, now);
      RETURN_IF_ERROR(st.run());
      inserted += static_cast<std::uint64_t>(st.changes());
      RETURN_IF_ERROR(st.reset());
    }
  }
  RETURN_IF_ERROR(commit(c));
  return inserted;
}

Result<std::optional<std::int64_t>> SnapshotDb::chunk_compressed_size(const std::string& hash) const {
  auto c = TRY(connect());
  auto st = TRY(Stmt::prepare(c.get(), kChunkSize));
  st.text(1, hash);
  bool row = TRY(st.step());
  if (!row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{st.col_i64(0)};
}

Result<std::unique_ptr<ChunkRowReader::Lookup>> ChunkRowReader::take() {
  {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return !free_.empty() || made_ < kMaxLookups; });
    if (!free_.empty()) {
      auto l = std::move(free_.back());
      free_.pop_back();
      return l;
    }
    ++made_;
  }
  // A lookup that cannot be made gives its place back.
  struct Undo {
    ChunkRowReader* r;
    bool keep = false;
    ~Undo() {
      if (!keep) r->lose_one();
    }
  } undo{this};
  auto l = std::make_unique<Lookup>(Lookup{TRY(db_.connect()), nullptr});
  if (sqlite3_prepare_v3(l->conn.get(), kChunkSize, -1, SQLITE_PREPARE_PERSISTENT, &l->stmt, nullptr) != SQLITE_OK) {
    return core::Err(db_error(l->conn.get()));
  }
  // One read transaction for all of the reader's lookups: each lookup on its own would take and
  // drop the database's shared locks, several times the cost of the lookup itself. A row seen
  // here vouches only for a chunk file found in place, whose hash the creation has already
  // registered as in use, so a collection cannot take the file away meanwhile; a row another
  // creation adds later is not seen, and that chunk is then checked by content.
  if (auto begun = l->conn.exec("BEGIN DEFERRED"); !begun) {
    sqlite3_finalize(l->stmt);
    return core::Err(std::move(begun).error());
  }
  undo.keep = true;
  return l;
}

void ChunkRowReader::lose_one() {
  {
    std::lock_guard lock(mu_);
    --made_;
  }
  freed_.notify_one();
}

void ChunkRowReader::give_back(std::unique_ptr<Lookup> l) {
  {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(l));
  }
  freed_.notify_one();
}

Result<std::optional<std::int64_t>> ChunkRowReader::compressed_size(const std::string& hash) {
  auto l = TRY(take());
  sqlite3_bind_text(l->stmt, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  int rc = sqlite3_step(l->stmt);
  std::optional<std::int64_t> out;
  if (rc == SQLITE_ROW) out = sqlite3_column_int64(l->stmt, 0);
  auto failure = (rc == SQLITE_ROW || rc == SQLITE_DONE) ? std::optional<StorageError>{} : db_error(l->conn.get());
  sqlite3_reset(l->stmt);
  sqlite3_clear_bindings(l->stmt);
  if (failure) {
    sqlite3_finalize(l->stmt);
    l.reset();
    lose_one();
    return core::Err(std::move(*failure));
  }
  give_back(std::move(l));
  return out;
}

void ChunkRowReader::close() {
  std::vector<std::unique_ptr<Lookup>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(free_);
    made_ -= all.size();
  }
  for (auto& l : all) sqlite3_finalize(l->stmt);
}

Result<Bytes> SnapshotDb::encode_manifest(const StorageManifest& manifest) {
  std::string json = manifest.to_json();
  return compress_manifest(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

Result<void> SnapshotDb::record_snapshot(const SnapshotRecord& rec, const StorageManifest& manifest) const {
  auto blob = TRY(encode_manifest(manifest));
  return record_encoded_snapshot(rec, blob);
}

Result<void> SnapshotDb::record_encoded_snapshot(const SnapshotRecord& rec, std::span<const std::uint8_t> blob) const {
  auto c = TRY(connect());
  RETURN_IF_ERROR(c.exec("BEGIN DEFERRED"));
  {
    auto st = TRY(Stmt::prepare(c.get(), kInsertSnapshot));
    st.text(1, rec.snapshot_id).text(2, rec.profile_id).text(3, rec.manifest_id);
    st.i64(4, static_cast<std::int64_t>(rec.total_uncompressed_bytes));
    st.i64(5, static_cast<std::int64_t>(rec.total_compressed_bytes)).text(6, rec.note).i64(7, rec.created_at);
    RETURN_IF_ERROR(st.run());
  }
  {
    auto st = TRY(Stmt::prepare(c.get(), kInsertManifest));
    st.text(1, rec.snapshot_id).blob(2, blob);
    RETURN_IF_ERROR(st.run());
  }
  {
    auto st = TRY(Stmt::prepare(c.get(), kSetActive));
    st.text(1, rec.snapshot_id).i64(2, rec.created_at).text(3, rec.profile_id);
    RETURN_IF_ERROR(st.run());
  }
  if (retention_ != 0) {
    auto st = TRY(Stmt::prepare(c.get(), kPruneProfile));
    st.text(1, rec.profile_id).text(2, rec.snapshot_id).i64(3, retention_);
    RETURN_IF_ERROR(st.run());
  }
  return commit(c);
}

Result<StorageManifest> SnapshotDb::load_active_manifest(const std::string& profile_id) const {
  auto active = TRY(load_active_snapshot(profile_id));
  return std::move(active.manifest);
}

Result<ActiveSnapshot> SnapshotDb::load_active_snapshot(const std::string& profile_id) const {
  auto c = TRY(connect());
  auto st = TRY(Stmt::prepare(c.get(), kLoadActive));
  st.text(1, profile_id);
  bool row = TRY(st.step());
  if (!row || st.col_text(0).empty()) {
    return core::Err(
        StorageError::make(StorageError::Kind::SnapshotNotFound, "No active snapshot for profile " + profile_id));
  }
  std::string id = st.col_text(0);
  if (st.is_null(1)) {
    return core::Err(StorageError::make(StorageError::Kind::DanglingActiveSnapshot,
                                        "profile " + profile_id + " names active snapshot " + id +
                                            ", which does not exist"));
  }
  auto read = [&](Result<StorageManifest> m) -> Result<ActiveSnapshot> {
    if (!m) return core::Err(with_context(std::move(m).error(), "manifest of snapshot " + id));
    return ActiveSnapshot{id, std::move(*m)};
  };
  if (!st.is_null(3)) {
    auto bytes = decompress_blob(st.col_blob(3));
    if (!bytes) return core::Err(with_context(std::move(bytes).error(), "manifest of snapshot " + id));
    return read(StorageManifest::from_json(*bytes));
  }
  std::string inline_text = st.col_text(2);
  if (!inline_text.empty()) return read(StorageManifest::from_json(inline_text));
  return core::Err(StorageError::make(StorageError::Kind::CorruptRecord,
                                      "The active snapshot of profile " + profile_id + " has no manifest"));
}

Result<ReferencedHashes> SnapshotDb::referenced_chunk_hashes(const std::function<void()>& between_reads) const {
  ReferencedHashes out;
  auto c = TRY(connect());
  RETURN_IF_ERROR(c.exec("BEGIN DEFERRED"));
  {
    auto st = TRY(Stmt::prepare(c.get(), kAllBlobs));
    while (TRY(st.step())) {
      std::string id = st.col_text(0);
      if (st.type(1) != SQLITE_BLOB && st.type(1) != SQLITE_TEXT) {
        return core::Err(StorageError::make(StorageError::Kind::Database,
                                            "manifest_zst of snapshot " + id + " is not a blob"));
      }
      auto bytes = decompress_blob(st.col_blob(1));
      Result<void> read = bytes ? collect_manifest_hashes(*bytes, out.hashes) : Result<void>(core::Err(bytes.error()));
      if (!read) {
        ++out.unreadable_manifests;
        core::log::warn(kDbTarget,
                        "Unreadable snapshot manifest; garbage collection deletes no chunk while it stays unreadable",
                        {{"snapshot_id", id}, {"error", read.error().display()}});
      }
    }
  }
  if (between_reads) between_reads();
  bool fast_ok = false;
  {
    auto st = Stmt::prepare(c.get(), kInlineHashes);
    if (st) {
      std::vector<std::string> found;
      bool ok = true;
      while (true) {
        auto r = st->step();
        if (!r) {
          ok = false;
          break;
        }
        if (!*r) break;
        if (st->type(0) != SQLITE_TEXT) {
          ok = false;
          break;
        }
        found.push_back(st->col_text(0));
      }
      if (ok) {
        for (auto& h : found) out.hashes.insert(std::move(h));
        fast_ok = true;
      }
    }
  }
  if (!fast_ok) {
    auto st = TRY(Stmt::prepare(c.get(), kInlineTexts));
    while (TRY(st.step())) {
      std::string text = st.col_text(1);
      auto r = collect_manifest_hashes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                       out.hashes);
      if (!r) ++out.unreadable_manifests;
    }
  }
  RETURN_IF_ERROR(commit(c));
  return out;
}

Result<void> SnapshotDb::delete_cas_chunks(const std::vector<std::string>& hashes) const {
  if (hashes.empty()) return core::Ok;
  auto c = TRY(connect());
  RETURN_IF_ERROR(c.exec("BEGIN DEFERRED"));
  auto st = TRY(Stmt::prepare(c.get(), kDeleteChunks));
  for (std::size_t from = 0; from < hashes.size(); from += kIdsPerStatement) {
    std::size_t to = std::min(hashes.size(), from + kIdsPerStatement);
    st.text(1, json_string_array(hashes, from, to));
    RETURN_IF_ERROR(st.run());
    RETURN_IF_ERROR(st.reset());
  }
  return commit(c);
}

Result<CasStats> SnapshotDb::cas_stats() const {
  auto c = TRY(connect());
  auto st = TRY(Stmt::prepare(c.get(), kStats));
  if (!TRY(st.step())) return CasStats{};
  return CasStats{st.col_i64(0), st.col_i64(1), st.col_i64(2)};
}

Result<CompactionResult> SnapshotDb::compact_legacy_manifests(std::chrono::nanoseconds budget) const {
  auto start = std::chrono::steady_clock::now();
  CompactionResult out;
  auto c = TRY(connect());
  std::int64_t cursor = 0;
  while (true) {
    RETURN_IF_ERROR(c.exec("BEGIN IMMEDIATE"));
    struct Row {
      std::int64_t rowid;
      std::string id, text;
    };
    std::vector<Row> rows;
    {
      auto st = TRY(Stmt::prepare(c.get(), kInlineBatch));
      st.i64(1, cursor).i64(2, kCompactionBatch);
      while (TRY(st.step())) rows.push_back({st.col_i64(0), st.col_text(1), st.col_text(2)});
    }
    if (rows.empty()) {
      (void)c.exec("ROLLBACK");
      out.complete = true;
      return out;
    }
    auto existing = TRY(Stmt::prepare(c.get(), kExistingBlob));
    auto upsert = TRY(Stmt::prepare(c.get(), kUpsertManifest));
    auto clear = TRY(Stmt::prepare(c.get(), kClearInline));
    for (const Row& r : rows) {
      std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(r.text.data()), r.text.size());
      // A readable blob is newer than the inline text an older build left beside it: keep it.
      existing.text(1, r.id);
      bool keep_blob = false;
      if (TRY(existing.step())) {
        auto decoded = decompress_blob(existing.col_blob(0));
        keep_blob = decoded && StorageManifest::from_json(*decoded).has_value();
      }
      RETURN_IF_ERROR(existing.reset());
      if (!keep_blob) {
        auto blob = TRY(compress_manifest(text));
        auto back = TRY(decompress_blob(blob));
        if (back.size() != text.size() || !std::equal(back.begin(), back.end(), text.begin())) {
          return core::Err(StorageError::make(StorageError::Kind::CorruptRecord,
                                              "The manifest of snapshot " + r.id +
                                                  " did not survive compression; it was left in place"));
        }
        upsert.text(1, r.id).blob(2, blob);
        RETURN_IF_ERROR(upsert.run());
        RETURN_IF_ERROR(upsert.reset());
      }
      clear.i64(1, r.rowid);
      RETURN_IF_ERROR(clear.run());
      RETURN_IF_ERROR(clear.reset());
    }
    RETURN_IF_ERROR(c.exec("COMMIT"));
    cursor = rows.back().rowid;
    out.moved += rows.size();
    if (std::chrono::steady_clock::now() - start >= budget) return out;
  }
}

Result<std::uint64_t> SnapshotDb::prune_snapshots() const {
  auto c = TRY(connect());
  auto st = TRY(Stmt::prepare(c.get(), kPruneAll));
  st.i64(1, retention_);
  RETURN_IF_ERROR(st.run());
  return static_cast<std::uint64_t>(st.changes());
}

Result<SnapshotMaintenanceReport> SnapshotDb::run_snapshot_maintenance(std::chrono::nanoseconds budget) const {
  auto compaction = TRY(compact_legacy_manifests(budget));
  SnapshotMaintenanceReport report{compaction.moved, 0, compaction.complete};
  if (compaction.complete) report.snapshots_pruned = TRY(prune_snapshots());
  return report;
}

}  // namespace brindlecrest::storage::cas
