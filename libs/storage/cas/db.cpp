/*
 * Keeps the store's records in SQLite: rows saying where chunks lie, snapshots with their
 * compressed manifests, and each profile's active snapshot. A manifest is encoded first; then one
 * transaction writes chunk rows, snapshot, manifest and active pointer and prunes old snapshots,
 * so a failure undoes them together. Other methods collect the hashes that manifests still name
 * and delete chunk rows by hash. Maintenance moves manifests held as inline JSON into compressed
 * blobs, and readers accept both forms meanwhile. ChunkRowReader lends out a bounded set of
 * connections with prepared lookups to threads that check chunk rows.
 */
#include "storage/cas/db.hpp"

#include <limits>

#include "storage/cas/codec.hpp"
#include "storage/cas/error_context.hpp"
#include "core/log/log.hpp"
#include "storage/log.hpp"

namespace brindlecrest::storage::cas {
namespace {

// SQLite's failures as the store reports them.
template <class T>
Result<T> db(SqlResult<T> r) {
  if (!r) return core::Err(StorageError::database(r.error()));
  if constexpr (std::is_void_v<T>) {
    return core::Ok;
  } else {
    return std::move(r).value();
  }
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Writes the elements from `from` up to but not including `to` as a JSON array for json_each,
// which lets one bound parameter carry many hashes. Quotes and backslashes are escaped; an empty
// range gives "[]".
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

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Bound ?7 decides what a conflict does: 1 moves the row to the place given, with a null pack
// meaning a loose file, and 0 leaves the existing row as it is. Neither touches ref_count or
// uncompressed_size on an existing row.
constexpr const char* kRegisterChunk =
    "INSERT INTO cas_chunks (hash, uncompressed_size, compressed_size, ref_count, created_at, pack, pack_offset, "
    "registered_ns) VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?8) ON CONFLICT(hash) DO UPDATE SET "
    "compressed_size = excluded.compressed_size, created_at = excluded.created_at, pack = excluded.pack, "
    "pack_offset = excluded.pack_offset, registered_ns = excluded.registered_ns WHERE ?7";
// Only a later time, and only while the row names the place that was read.
constexpr const char* kChunkChecked =
    "UPDATE cas_chunks SET registered_ns = ?2 WHERE hash = ?1 AND pack IS ?3 AND pack_offset IS ?4 "
    "AND (registered_ns IS NULL OR registered_ns < ?2)";
constexpr const char* kChunkRow =
    "SELECT compressed_size, created_at, pack, pack_offset, registered_ns FROM cas_chunks WHERE hash = ?1";
constexpr const char* kPackedRow =
    "SELECT pack, pack_offset, compressed_size FROM cas_chunks WHERE hash = ?1 AND pack IS NOT NULL";
constexpr const char* kPackedRows =
    "SELECT hash, pack, pack_offset, compressed_size FROM cas_chunks WHERE pack IS NOT NULL";
constexpr const char* kDeletePackRows = "DELETE FROM cas_chunks WHERE pack = ?1";
constexpr const char* kInsertSnapshot =
    "INSERT INTO snapshots (snapshot_id, profile_id, manifest_id, manifest_json, "
    "total_uncompressed_bytes, total_compressed_bytes, note, created_at) "
    "VALUES (?1, ?2, ?3, '', ?4, ?5, ?6, ?7);";
constexpr const char* kInsertManifest = "INSERT INTO snapshot_manifests (snapshot_id, manifest_zst) VALUES (?1, ?2)";
constexpr const char* kSetActive = "UPDATE profiles SET active_snapshot_id = ?1, updated_at = ?2 WHERE id = ?3;";
// Keeps the ?3 newest snapshots and also ?2, even when ?2's time ranks it lower. With a limit of 3
// and A to E from oldest to newest, recording E deletes A and B; rowid settles equal times.
constexpr const char* kPruneProfile =
    "DELETE FROM snapshots WHERE profile_id = ?1 AND snapshot_id <> ?2 AND rowid NOT IN ("
    "SELECT rowid FROM snapshots WHERE profile_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT ?3);";
// The left joins keep the profile's row when the snapshot or its blob is absent, so the caller can
// tell a profile without an active snapshot from one naming a missing snapshot.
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
constexpr const char* kInlineTexts =
    "SELECT snapshot_id, manifest_json FROM snapshots WHERE manifest_json <> '' ORDER BY rowid";
constexpr const char* kDeleteChunks = "DELETE FROM cas_chunks WHERE hash IN (SELECT value FROM json_each(?1))";
// SUM over no rows is null, so COALESCE gives an empty table zeros.
constexpr const char* kStats =
    "SELECT COUNT(*), COALESCE(SUM(uncompressed_size), 0), COALESCE(SUM(compressed_size), 0) FROM cas_chunks";
constexpr const char* kCreatedAt = "SELECT value FROM database_info WHERE key = 'created_at'";
constexpr const char* kInlineBatch =
    "SELECT rowid, snapshot_id, manifest_json FROM snapshots WHERE rowid > ?1 AND manifest_json <> '' "
    "ORDER BY rowid LIMIT ?2";
constexpr const char* kExistingBlob = "SELECT manifest_zst FROM snapshot_manifests WHERE snapshot_id = ?1";
constexpr const char* kUpsertManifest =
    "INSERT INTO snapshot_manifests (snapshot_id, manifest_zst) VALUES (?1, ?2) "
    "ON CONFLICT(snapshot_id) DO UPDATE SET manifest_zst = excluded.manifest_zst";
constexpr const char* kClearInline = "UPDATE snapshots SET manifest_json = '' WHERE rowid = ?1";
// Ranks each profile's snapshots from newest to oldest and deletes those past ?1, except the
// active one. With ?1 at 2, D newest and A both oldest and active, the ranks are D 1, C 2, B 3, A
// 4, and only B goes. A null active id makes the comparison null, so that profile loses nothing.
constexpr const char* kPruneAll =
    "DELETE FROM snapshots WHERE rowid IN ("
    "SELECT ranked.row_id FROM ("
    "SELECT s.rowid AS row_id, s.snapshot_id AS snapshot_id, p.active_snapshot_id AS active_snapshot_id, "
    "ROW_NUMBER() OVER (PARTITION BY s.profile_id ORDER BY s.created_at DESC, s.rowid DESC) AS age_rank "
    "FROM snapshots s INNER JOIN profiles p ON p.id = s.profile_id "
    "WHERE s.profile_id IN (SELECT profile_id FROM snapshots GROUP BY profile_id HAVING COUNT(*) > ?1)"
    ") AS ranked WHERE ranked.age_rank > ?1 AND ranked.snapshot_id <> ranked.active_snapshot_id);";

// Rows moved in one write transaction, which bounds how long other writers wait at a time.
constexpr std::int64_t kCompactionBatch = 32;
constexpr std::size_t kIdsPerStatement = 500;

}  // namespace

Result<PooledConnection> SnapshotDb::connect() const {
  auto loan = pool_->get();
  if (!loan) return core::Err(StorageError::pool(loan.error()));
  return std::move(loan).value();
}

Result<std::uint64_t> SnapshotDb::register_cas_chunks(const std::vector<FileEntry>& files, const HashSet* known_rows,
                                                      const BatchChunks* batch) const {
  std::vector<const FileEntry*> all;
  all.reserve(files.size());
  for (const FileEntry& f : files) all.push_back(&f);
  return register_cas_chunks(all, known_rows, batch);
}

Result<std::uint64_t> SnapshotDb::register_cas_chunks(const std::vector<const FileEntry*>& files,
                                                      const HashSet* known_rows, const BatchChunks* batch) const {
  auto c = TRY(connect());
  auto tx = TRY(db(Transaction::begin(*c)));
  auto inserted = TRY(insert_chunk_rows(*c, files, known_rows, batch));
  RETURN_IF_ERROR(db(tx.commit()));
  return inserted;
}

// Writes on the connection given and opens no transaction: the caller owns it, so
// record_encoded_snapshot can commit chunk rows and snapshot together.
Result<std::uint64_t> SnapshotDb::insert_chunk_rows(Connection& c, const std::vector<const FileEntry*>& files,
                                                    const HashSet* known_rows, const BatchChunks* batch) {
  auto st = TRY(db(c.prepare(kRegisterChunk)));
  std::int64_t now = unix_now();
  std::uint64_t inserted = 0;
  for (const FileEntry* f : files) {
    for (const ChunkRef& ch : f->chunks) {
      // A hash in known_rows is skipped before the batch is looked at, so its row keeps its old
      // place even when the batch holds a new one.
      if (known_rows && known_rows->contains(ch.hash)) continue;
      const PackedAt* at = nullptr;
      bool ours = false;
      std::optional<std::int64_t> vouched;
      if (batch) {
        if (auto it = batch->packed.find(ch.hash); it != batch->packed.end()) at = &it->second;
        ours = at || batch->loose.contains(ch.hash);
        // Three cases: without a batch the time stays null; a chunk this batch placed gets
        // placed_ns; another chunk gets checking_since_ns, which is stored only if its row is new,
        // because `ours` is then false and a conflict changes nothing.
        vouched = ours ? batch->placed_ns : batch->checking_since_ns;
      }
      const std::int64_t here = ours ? 1 : 0;
      if (at) {
        // A packed chunk's length comes from its place in the pack, not from the file entry's
        // compressed_size.
        RETURN_IF_ERROR(db(st.bind_all(ch.hash, static_cast<std::int64_t>(ch.uncompressed_size),
                                       static_cast<std::int64_t>(at->length), now, at->pack,
                                       static_cast<std::int64_t>(at->offset), here, vouched)));
      } else {
        RETURN_IF_ERROR(
            db(st.bind_all(ch.hash, static_cast<std::int64_t>(ch.uncompressed_size),
                           static_cast<std::int64_t>(ch.compressed_size), now, SqlNull{}, SqlNull{}, here, vouched)));
      }
      inserted += static_cast<std::uint64_t>(TRY(db(st.execute())));
    }
  }
  // This step adds no rows; it only raises the time of rows that match both hash and place. A null
  // pack and offset match a loose row because the statement compares with IS; with = a null would
  // match nothing.
  if (batch && batch->checking_since_ns && !batch->checked.empty()) {
    auto checked = TRY(db(c.prepare(kChunkChecked)));
    for (const auto& [hash, at] : batch->checked) {
      if (at) {
        RETURN_IF_ERROR(
            db(checked.bind_all(hash, *batch->checking_since_ns, at->pack, static_cast<std::int64_t>(at->offset))));
      } else {
        RETURN_IF_ERROR(db(checked.bind_all(hash, *batch->checking_since_ns, SqlNull{}, SqlNull{})));
      }
      (void)TRY(db(checked.execute()));
    }
  }
  return inserted;
}

namespace {
// A packed row's place from columns `first` (pack), +1 (offset) and `size_col` (length).
SqlResult<std::optional<PackedAt>> packed_at(const Statement& s, int first, int size_col) {
  if (s.column_is_null(first)) return std::optional<PackedAt>{};
  auto pack = s.column_text(first);
  if (!pack) return core::Err(std::move(pack).error());
  auto offset = s.column_int64(first + 1);
  if (!offset) return core::Err(std::move(offset).error());
  auto size = s.column_int64(size_col);
  if (!size) return core::Err(std::move(size).error());
  // Checked before the casts, since -1 as an unsigned offset would become a huge position. A value
  // out of range reads as no packed place, not as an error.
  if (*offset < 0 || *size < 0 || *size > std::numeric_limits<std::uint32_t>::max()) {
    return std::optional<PackedAt>{};
  }
  return std::optional<PackedAt>(
      PackedAt{std::move(*pack), static_cast<std::uint64_t>(*offset), static_cast<std::uint32_t>(*size)});
}
}  // namespace

Result<PackedChunks> SnapshotDb::chunk_locations(const std::vector<std::string>& hashes) const {
  PackedChunks out;
  if (hashes.empty()) return out;
  auto c = TRY(connect());
  auto tx = TRY(db(Transaction::begin_read(*c)));
  auto st = TRY(db(c->prepare(kPackedRow)));
  for (const std::string& h : hashes) {
    // A hash already found is not looked up again; one with no usable packed row is simply absent
    // from the result.
    if (out.contains(h)) continue;
    RETURN_IF_ERROR(db(st.bind_all(h)));
    if (!TRY(db(st.step()))) continue;
    if (auto at = TRY(db(packed_at(st, 0, 2)))) out.emplace(h, std::move(*at));
  }
  RETURN_IF_ERROR(db(tx.commit()));
  return out;
}

Result<PackedChunks> SnapshotDb::packed_chunks() const {
  PackedChunks out;
  auto c = TRY(connect());
  auto st = TRY(db(c->prepare(kPackedRows)));
  while (TRY(db(st.step()))) {
    std::string h = TRY(db(st.column_text(0)));
    if (auto at = TRY(db(packed_at(st, 1, 3)))) out.emplace(std::move(h), std::move(*at));
  }
  return out;
}

// Removes only rows; the pack file itself is not touched here.
Result<void> SnapshotDb::delete_pack_rows(const std::string& pack) const {
  auto c = TRY(connect());
  auto st = TRY(db(c->prepare(kDeletePackRows)));
  (void)TRY(db(execute_with(st, pack)));
  return core::Ok;
}

// Hands out a free lookup, makes one while fewer than kMaxLookups exist, or waits. The caller must
// end with give_back or lose_one, or the place stays counted and later callers may wait for it in
// vain.
Result<std::unique_ptr<ChunkRowReader::Lookup>> ChunkRowReader::take() {
  {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return !free_.empty() || made_ < kMaxLookups; });
    if (!free_.empty()) {
      auto l = std::move(free_.back());
      free_.pop_back();
      return l;
    }
    // The place is claimed under the lock but the connection is opened outside it, so threads
    // cannot together exceed the limit, and slow set-up does not hold up a thread that wants a
    // free lookup.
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
  auto conn = TRY(db_.connect());
  auto stmt = TRY(db(conn->prepare(kChunkRow)));
  // One read transaction for all of the reader's lookups: each lookup on its own would take and
  // drop the database's shared locks, several times the cost of the lookup itself. A row seen
  // here vouches only for a chunk file found in place, whose hash the creation has already
  // registered as in use, so a collection cannot take the file away meanwhile; a row another
  // creation adds later is not seen, and that chunk is then made durable with the batch. The
  // loan rolls the transaction back when the connection goes back to the pool.
  RETURN_IF_ERROR(db(conn->execute_batch("BEGIN DEFERRED")));
  undo.keep = true;
  return std::make_unique<Lookup>(Lookup{std::move(conn), std::move(stmt)});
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

Result<std::optional<ChunkRowReader::Row>> ChunkRowReader::find(const std::string& hash) {
  auto l = TRY(take());
  auto row = query_optional(
      l->stmt,
      [](const Statement& s) -> SqlResult<Row> {
        auto size = s.column_int64(0);
        if (!size) return core::Err(std::move(size).error());
        auto created = s.column_int64(1);
        if (!created) return core::Err(std::move(created).error());
        std::optional<std::int64_t> registered;
        if (!s.column_is_null(4)) {
          auto ns = s.column_int64(4);
          if (!ns) return core::Err(std::move(ns).error());
          registered = *ns;
        }
        auto packed = packed_at(s, 2, 0);
        if (!packed) return core::Err(std::move(packed).error());
        return Row{*size, *created, registered, std::move(*packed)};
      },
      hash);
  if (!row) {
    // A lookup that failed is dropped, not reused. It is destroyed before lose_one wakes a waiting
    // thread, so its connection has been let go by the time that thread asks for one.
    l.reset();
    lose_one();
    return core::Err(StorageError::database(row.error()));
  }
  give_back(std::move(l));
  return *row;
}

// Ends the idle lookups, and with them their read transactions; those on loan are not affected. A
// later find may start a new transaction and so see newer rows. The vector is declared outside the
// lock's scope, so the connections are released after the mutex.
void ChunkRowReader::close() {
  std::vector<std::unique_ptr<Lookup>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(free_);
    made_ -= all.size();
  }
}

Result<Bytes> SnapshotDb::encode_manifest(const StorageManifest& manifest) {
  std::string json = manifest.to_json();
  return compress_manifest(bytes_of(json));
}

Result<void> SnapshotDb::record_snapshot(const SnapshotRecord& rec, const StorageManifest& manifest) const {
  // Encoding runs before the transaction begins, so the database is not locked during compression.
  auto blob = TRY(encode_manifest(manifest));
  return record_encoded_snapshot(rec, blob);
}

Result<void> SnapshotDb::record_encoded_snapshot(const SnapshotRecord& rec, std::span<const std::uint8_t> blob) const {
  return record_encoded_snapshot(rec, blob, {}, nullptr, nullptr);
}

Result<void> SnapshotDb::record_encoded_snapshot(const SnapshotRecord& rec, std::span<const std::uint8_t> blob,
                                                 const std::vector<const FileEntry*>& files, const HashSet* known_rows,
                                                 const BatchChunks* batch, std::chrono::nanoseconds* rows_took) const {
  auto c = TRY(connect());
  auto tx = TRY(db(Transaction::begin(*c)));
  const auto rows_began = std::chrono::steady_clock::now();
  if (!files.empty()) (void)TRY(insert_chunk_rows(*c, files, known_rows, batch));
  // Set only once the chunk rows have succeeded, so a failure there leaves the caller's value as
  // it was; the time leaves out the snapshot rows and the commit.
  if (rows_took) *rows_took = std::chrono::steady_clock::now() - rows_began;
  RETURN_IF_ERROR(insert_snapshot(*c, rec, blob));
  return db(tx.commit());
}

// Runs inside the caller's transaction. The snapshot row goes in before its manifest and before
// the profile points at it, and pruning comes last, so the new snapshot counts among those kept.
// Each statement lives in its own block and is finished before the next.
Result<void> SnapshotDb::insert_snapshot(Connection& c, const SnapshotRecord& rec,
                                         std::span<const std::uint8_t> blob) const {
  {
    auto st = TRY(db(c.prepare(kInsertSnapshot)));
    (void)TRY(db(execute_with(st, rec.snapshot_id, rec.profile_id, rec.manifest_id,
                              static_cast<std::int64_t>(rec.total_uncompressed_bytes),
                              static_cast<std::int64_t>(rec.total_compressed_bytes), rec.note, rec.created_at)));
  }
  {
    auto st = TRY(db(c.prepare(kInsertManifest)));
    RETURN_IF_ERROR(db(st.bind(1, rec.snapshot_id)));
    RETURN_IF_ERROR(db(st.bind_blob(2, blob.data(), blob.size())));
    (void)TRY(db(st.execute()));
  }
  {
    auto st = TRY(db(c.prepare(kSetActive)));
    (void)TRY(db(execute_with(st, rec.snapshot_id, rec.created_at, rec.profile_id)));
  }
  if (retention_ != 0) {
    auto st = TRY(db(c.prepare(kPruneProfile)));
    (void)TRY(db(execute_with(st, rec.profile_id, rec.snapshot_id, static_cast<std::int64_t>(retention_))));
  }
  return core::Ok;
}

Result<StorageManifest> SnapshotDb::load_active_manifest(const std::string& profile_id) const {
  auto active = TRY(load_active_snapshot(profile_id));
  return std::move(active.manifest);
}

// Three failures are kept apart: no active id is SnapshotNotFound, an id with no snapshot row is
// DanglingActiveSnapshot, and a snapshot without either manifest form is CorruptRecord.
Result<ActiveSnapshot> SnapshotDb::load_active_snapshot(const std::string& profile_id) const {
  auto c = TRY(connect());
  auto st = TRY(db(c->prepare(kLoadActive)));
  RETURN_IF_ERROR(db(st.bind_all(profile_id)));
  bool row = TRY(db(st.step()));
  std::string id = row && !st.column_is_null(0) ? TRY(db(st.column_text(0))) : std::string();
  if (id.empty()) {
    return core::Err(
        StorageError::make(StorageError::Kind::SnapshotNotFound, "No active snapshot for profile " + profile_id));
  }
  if (st.column_is_null(1)) {
    return core::Err(
        StorageError::make(StorageError::Kind::DanglingActiveSnapshot,
                           "profile " + profile_id + " names active snapshot " + id + ", which does not exist"));
  }
  auto read = [&](Result<StorageManifest> m) -> Result<ActiveSnapshot> {
    if (!m) return core::Err(with_context(std::move(m).error(), "manifest of snapshot " + id));
    return ActiveSnapshot{id, std::move(*m)};
  };
  // The blob wins when both forms exist, in line with what compaction keeps; a damaged blob is an
  // error and does not fall back to the inline text.
  if (!st.column_is_null(3)) {
    std::string blob = TRY(db(st.column_blob(3)));
    auto bytes = decompress_blob(bytes_of(blob));
    if (!bytes) return core::Err(with_context(std::move(bytes).error(), "manifest of snapshot " + id));
    return read(StorageManifest::from_json(*bytes));
  }
  std::string inline_text = st.column_is_null(2) ? std::string() : TRY(db(st.column_text(2)));
  if (!inline_text.empty()) return read(StorageManifest::from_json(inline_text));
  return core::Err(StorageError::make(StorageError::Kind::CorruptRecord,
                                      "The active snapshot of profile " + profile_id + " has no manifest"));
}

Result<ReferencedHashes> SnapshotDb::referenced_chunk_hashes(const std::function<void()>& between_reads) const {
  ReferencedHashes out;
  auto c = TRY(connect());
  // Both reads share one transaction, so SQLite shows them one state. Otherwise a compaction
  // between them could move a manifest from inline text, not yet read, to a blob, already passed,
  // and its hashes would be missed.
  auto tx = TRY(db(Transaction::begin_read(*c)));
  {
    auto st = TRY(db(c->prepare(kAllBlobs)));
    while (TRY(db(st.step()))) {
      std::string id = TRY(db(st.column_text(0)));
      auto blob = st.column_blob(1);
      if (!blob) {
        return core::Err(
            StorageError::make(StorageError::Kind::Database, "manifest_zst of snapshot " + id + " is not a blob"));
      }
      auto bytes = decompress_blob(bytes_of(*blob));
      Result<void> read = bytes ? collect_manifest_hashes(*bytes, out.hashes) : Result<void>(core::Err(bytes.error()));
      // Reading goes on so that the other manifests still contribute; the count tells the caller
      // that the set may be incomplete.
      if (!read) {
        ++out.unreadable_manifests;
        core::log::warn(kDbTarget,
                        "Unreadable snapshot manifest; garbage collection deletes no chunk while it stays unreadable",
                        {{"snapshot_id", id}, {"error", read.error().display()}});
      }
    }
  }
  if (between_reads) between_reads();
  // The SQL query is tried first. One malformed JSON text makes it fail as a whole, so hashes wait
  // in `found` until it has finished; on failure each text is parsed on its own and only the
  // unreadable ones are counted.
  bool fast_ok = false;
  if (auto st = c->prepare(kInlineHashes)) {
    std::vector<std::string> found;
    bool ok = true;
    while (true) {
      auto r = st->step();
      if (!r) {
        ok = false;
        break;
      }
      if (!*r) break;
      auto hash = st->column_text(0);
      if (!hash) {
        ok = false;
        break;
      }
      found.push_back(std::move(*hash));
    }
    if (ok) {
      for (auto& h : found) out.hashes.insert(std::move(h));
      fast_ok = true;
    }
  }
  if (!fast_ok) {
    auto st = TRY(db(c->prepare(kInlineTexts)));
    while (TRY(db(st.step()))) {
      std::string text = TRY(db(st.column_text(1)));
      if (!collect_manifest_hashes(bytes_of(text), out.hashes)) ++out.unreadable_manifests;
    }
  }
  RETURN_IF_ERROR(db(tx.commit()));
  return out;
}

Result<void> SnapshotDb::delete_cas_chunks(const std::vector<std::string>& hashes) const {
  if (hashes.empty()) return core::Ok;
  auto c = TRY(connect());
  auto tx = TRY(db(Transaction::begin(*c)));
  auto st = TRY(db(c->prepare(kDeleteChunks)));
  // 1200 hashes run as 500, 500 and 200 through one prepared statement, inside one transaction, so
  // either all these rows go or none.
  for (std::size_t from = 0; from < hashes.size(); from += kIdsPerStatement) {
    std::size_t to = std::min(hashes.size(), from + kIdsPerStatement);
    (void)TRY(db(execute_with(st, json_string_array(hashes, from, to))));
  }
  return db(tx.commit());
}

Result<CasStats> SnapshotDb::cas_stats() const {
  auto c = TRY(connect());
  auto st = TRY(db(c->prepare(kStats)));
  if (!TRY(db(st.step()))) return CasStats{};
  return CasStats{TRY(db(st.column_int64(0))), TRY(db(st.column_int64(1))), TRY(db(st.column_int64(2)))};
}

Result<std::optional<std::int64_t>> SnapshotDb::created_at() const {
  auto c = TRY(connect());
  auto st = TRY(db(c->prepare(kCreatedAt)));
  if (!TRY(db(st.step()))) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(TRY(db(st.column_int64(0))));
}

// Works in batches of up to 32, each with its own commit, so an error undoes only the current
// batch. The budget is checked after a commit, so even a budget of 0 tries one batch. Completion
// shows only as an empty batch: with 20 rows and no budget the call returns moved 20 and complete
// false, and the next call, finding nothing, sets complete.
Result<CompactionResult> SnapshotDb::compact_legacy_manifests(std::chrono::nanoseconds budget) const {
  auto start = std::chrono::steady_clock::now();
  CompactionResult out;
  auto c = TRY(connect());
  std::int64_t cursor = 0;
  while (true) {
    // Immediate takes the write lock before the rows are read, so no other writer can change them
    // before they are rewritten, and the transaction need not upgrade from reader to writer
    // midway.
    auto tx = TRY(db(Transaction::begin(*c, Transaction::Kind::Immediate)));
    struct Row {
      std::int64_t rowid;
      std::string id, text;
    };
    std::vector<Row> rows;
    {
      auto st = TRY(db(c->prepare(kInlineBatch)));
      RETURN_IF_ERROR(db(st.bind_all(cursor, kCompactionBatch)));
      while (TRY(db(st.step()))) {
        rows.push_back({TRY(db(st.column_int64(0))), TRY(db(st.column_text(1))), TRY(db(st.column_text(2)))});
      }
    }
    // An empty batch leaves `tx` to roll back.
    if (rows.empty()) {
      out.complete = true;
      return out;
    }
    auto existing = TRY(db(c->prepare(kExistingBlob)));
    auto upsert = TRY(db(c->prepare(kUpsertManifest)));
    auto clear = TRY(db(c->prepare(kClearInline)));
    for (const Row& r : rows) {
      std::span<const std::uint8_t> text = bytes_of(r.text);
      // A readable blob is newer than the inline text an older build left beside it: keep it.
      auto blob = TRY(db(query_optional(
          existing, [](const Statement& s) { return s.column_blob(0); }, r.id)));
      bool keep_blob = false;
      if (blob) {
        auto decoded = decompress_blob(bytes_of(*blob));
        keep_blob = decoded && StorageManifest::from_json(*decoded).has_value();
      }
      if (!keep_blob) {
        auto packed = TRY(compress_manifest(text));
        // The round trip proves that the blob gives back the same bytes before the inline text is
        // cleared; a mismatch returns with the transaction uncommitted, so the whole batch stays
        // as it was.
        auto back = TRY(decompress_blob(packed));
        if (back.size() != text.size() || !std::equal(back.begin(), back.end(), text.begin())) {
          return core::Err(StorageError::make(
              StorageError::Kind::CorruptRecord,
              "The manifest of snapshot " + r.id + " did not survive compression; it was left in place"));
        }
        // SQLite refuses to bind to a statement that has been stepped and not reset, so this
        // matters from the second written row on.
        upsert.reset();
        RETURN_IF_ERROR(db(upsert.bind(1, r.id)));
        RETURN_IF_ERROR(db(upsert.bind_blob(2, packed.data(), packed.size())));
        (void)TRY(db(upsert.execute()));
      }
      (void)TRY(db(execute_with(clear, r.rowid)));
    }
    RETURN_IF_ERROR(db(tx.commit()));
    cursor = rows.back().rowid;
    // Counts rows whose existing blob was kept as well as those newly compressed.
    out.moved += rows.size();
    if (std::chrono::steady_clock::now() - start >= budget) return out;
  }
}

Result<std::uint64_t> SnapshotDb::prune_snapshots() const {
  auto c = TRY(connect());
  auto st = TRY(db(c->prepare(kPruneAll)));
  return static_cast<std::uint64_t>(TRY(db(execute_with(st, static_cast<std::int64_t>(retention_)))));
}

Result<SnapshotMaintenanceReport> SnapshotDb::run_snapshot_maintenance(std::chrono::nanoseconds budget) const {
  auto compaction = TRY(compact_legacy_manifests(budget));
  SnapshotMaintenanceReport report{compaction.moved, 0, compaction.complete};
  // Pruning waits for a call in which compaction finishes; until then the report shows 0 pruned.
  if (compaction.complete) report.snapshots_pruned = TRY(prune_snapshots());
  return report;
}

}  // namespace brindlecrest::storage::cas
