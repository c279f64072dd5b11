/*
 * Builds the database, stores and test data that the tests run on, and reads back what they left
 * in SQLite, on disk and in the log. The constructor opens the real schema in a temp folder and
 * puts the chunk and snapshot stores on top. The SQL helpers each take a connection from the same
 * SnapshotDb, and the higher-level checks are built from them. Failed Results become exceptions,
 * since a constructor or a helper that returns a value cannot use ASSERT macros.
 */
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "cas_fixture.hpp"
#include "storage/cas/database_source.hpp"
#include "storage/database.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas::testing {
namespace {

template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(r).value();
}

// The application's own database and schema, reached through its pool.
SnapshotDb open_db(const fs::path& dir) {
  auto database = storage::Database::for_file(dir / "brindlecrest.db");
  auto schema = database.init_schema();
  if (!schema) throw std::runtime_error(schema.error().text);
  return snapshot_db_of(database);
}

}  // namespace

// Members are built in the order the struct declares them, and each uses earlier ones, so tmp, db,
// cas and snapshots must stay in that order. Destruction runs in reverse, so the folder outlives
// the stores.
CasFixture::CasFixture(CasSettings settings)
    : db(open_db(tmp.path())), cas(must(CasStore::open(tmp / "cas", db, settings))), snapshots(cas, db) {}

void CasFixture::exec(const std::string& sql) {
  auto c = must(db.connect());
  auto r = c->execute_batch(sql);
  if (!r) throw std::runtime_error(r.error().display());
}

// Gives the first column of the first row as text, integers in decimal. No row and NULL both give
// an empty string.
std::string CasFixture::text(const std::string& sql) {
  auto c = must(db.connect());
  auto st = c->prepare(sql);
  if (!st) throw std::runtime_error(st.error().display());
  auto row = st->step();
  if (!row) throw std::runtime_error(row.error().display());
  if (!*row || st->column_is_null(0)) return {};
  if (auto t = st->column_text(0)) return *t;
  if (auto n = st->column_int64(0)) return std::to_string(*n);
  return {};
}

// An empty result makes stoll throw, so a query without a value fails the test instead of passing
// as 0.
std::int64_t CasFixture::count(const std::string& sql) { return std::stoll(text(sql)); }

void CasFixture::add_profile(const std::string& id) {
  exec("INSERT INTO profiles (id, name, created_at, updated_at) VALUES ('" + id + "', 'P', 0, 0)");
}

void CasFixture::activate(const std::string& profile_id, const StorageManifest& m) {
  // Shared by all fixtures in the process, so ids never repeat: the first call records "forged-1"
  // with 101, the next "forged-2" with 102.
  static int n = 0;
  ++n;
  SnapshotRecord rec{"forged-" + std::to_string(n), profile_id, "m", "", 100 + n, 0, 0};
  auto r = db.record_snapshot(rec, m);
  if (!r) throw std::runtime_error(r.error().display());
}

namespace {
std::size_t files_ending(const fs::path& root, const char* extension) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // extension() is only the last suffix with its dot, so "abc.99-0.tmp" counts as ".tmp".
    if (e.is_regular_file() && e.path().extension() == extension) ++n;
  }
  return n;
}
}  // namespace

std::optional<std::pair<fs::path, PackedAt>> CasFixture::packed_at(const std::string& hash) {
  std::string where = " FROM cas_chunks WHERE hash = '" + hash + "'";
  std::string pack = text("SELECT pack" + where);
  // A missing row and a NULL pack both end here, so the number queries below run only for a packed
  // chunk.
  if (pack.empty()) return std::nullopt;
  PackedAt at{pack, static_cast<std::uint64_t>(count("SELECT pack_offset" + where)),
              static_cast<std::uint32_t>(count("SELECT compressed_size" + where))};
  return std::make_pair(CasStore::pack_path(cas.root(), pack), at);
}

bool CasFixture::holds(const std::string& hash) {
  if (fs::exists(CasStore::chunk_path(cas.root(), hash))) return true;
  auto packed = packed_at(hash);
  // The pack must reach the chunk's end: offset 100 and length 50 need at least 150 bytes. The
  // content is not checked.
  return packed && fs::exists(packed->first) &&
         fs::file_size(packed->first) >= packed->second.offset + packed->second.length;
}

std::size_t CasFixture::chunk_files() const { return files_ending(cas.root(), ".zst"); }
std::size_t CasFixture::temp_files() const { return files_ending(cas.root(), ".tmp"); }

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed) {
  std::vector<std::uint8_t> out(n);
  // The + 1 keeps seed 0 from starting at state 0, which the shifts would never leave. Unsigned
  // arithmetic wraps the same everywhere, and the frozen boundaries in the FastCdc test depend on
  // this exact sequence.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& data) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_file(const fs::path& p, const std::string& text) {
  write_file(p, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  // Stream buffer iterators take every byte, whitespace included. A file that cannot be opened
  // reads as empty.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<LogCapture::Event> LogCapture::events() const {
  std::vector<Event> out;
  for (const auto& e : capture.events()) {
    Event ev{e.level, e.target, e.message, {}};
    for (const auto& f : e.fields) ev.fields.emplace_back(f.first, e.field(f.first).value_or(""));
    out.push_back(std::move(ev));
  }
  return out;
}

bool LogCapture::has(std::string_view message) const {
  for (const auto& e : events()) {
    // Compares the whole message, not a part of it.
    if (e.message == message) return true;
  }
  return false;
}

}  // namespace brindlecrest::storage::cas::testing
