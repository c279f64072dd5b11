#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cas_fixture.hpp"
#include "storage/cas/codec.hpp"
#include "storage/cas/database_source.hpp"
#include "storage/database.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

using testing::CasFixture;
using testing::random_bytes;
using testing::write_file;

struct GcTest : ::testing::Test {
  CasFixture f;
  fs::path src = f.tmp / "staging";
  void SetUp() override {
    f.add_profile("p1");
    f.add_profile("p2");
  }

  // A stored chunk that no manifest references, written `age` ago.
  std::string orphan(std::uint64_t seed, std::chrono::minutes age = std::chrono::minutes(60)) {
    StageCounters c;
    auto ref = f.cas.put_chunk(random_bytes(1000, seed), c);
    EXPECT_TRUE(ref);
    FileEntry fe{"x", 1000, 420, 0, {*ref}};
    EXPECT_TRUE(f.db.register_cas_chunks({fe}));
    fs::last_write_time(CasStore::chunk_path(f.cas.root(), ref->hash), fs::file_time_type::clock::now() - age);
    return ref->hash;
  }
  bool stored(const std::string& h) { return f.holds(h); }
};

TEST_F(GcTest, EmptyStoreGivesZeros) {
  for (bool dry : {true, false}) {
    auto r = f.cas.collect_garbage(dry, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total_chunks_scanned + r->active_chunks + r->reclaimed_chunks + r->reclaimed_bytes, 0u);
    EXPECT_EQ(r->dry_run, dry);
  }
}

TEST_F(GcTest, DryRunThenRealRunWithTheGracePeriod) {
  write_file(src / "kept", random_bytes(5000, 100));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  std::string old1 = orphan(1), old2 = orphan(2);
  std::string young = orphan(3, std::chrono::minutes(5));
  write_file(f.cas.root() / "notes.txt", std::string("x"));
  write_file(f.cas.root() / "ab" / "x.tmp", std::string("x"));
  // What a killed creation leaves: chunk files under their temporary names.
  fs::path left_old = fs::path(CasStore::chunk_path(f.cas.root(), old1)).replace_extension("4242-7.tmp");
  fs::path left_young = fs::path(CasStore::chunk_path(f.cas.root(), young)).replace_extension("4242-8.tmp");
  write_file(left_old, std::string("partial"));
  write_file(left_young, std::string("partial"));
  fs::last_write_time(left_old, fs::file_time_type::clock::now() - std::chrono::minutes(60));
  std::uint64_t old_bytes =
      fs::file_size(CasStore::chunk_path(f.cas.root(), old1)) + fs::file_size(CasStore::chunk_path(f.cas.root(), old2));

  auto dry = f.cas.collect_garbage(true, 10);
  ASSERT_TRUE(dry);
  EXPECT_TRUE(fs::exists(left_old));
  EXPECT_EQ(dry->total_chunks_scanned, 4u);
  EXPECT_EQ(dry->active_chunks, 2u);
  EXPECT_EQ(dry->reclaimed_chunks, 2u);
  EXPECT_EQ(dry->reclaimed_bytes, old_bytes);
  EXPECT_TRUE(stored(old1) && stored(old2));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM cas_chunks"), 4);

  auto real = f.cas.collect_garbage(false, 10);
  ASSERT_TRUE(real);
  EXPECT_EQ(real->reclaimed_chunks, 2u);
  EXPECT_EQ(real->reclaimed_bytes, old_bytes);
  EXPECT_FALSE(stored(old1) || stored(old2));
  EXPECT_TRUE(stored(young));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM cas_chunks"), 2);
  EXPECT_TRUE(fs::exists(f.cas.root() / "notes.txt"));
  EXPECT_TRUE(fs::exists(f.cas.root() / "ab" / "x.tmp"));  // not a name the store makes
  EXPECT_FALSE(fs::exists(left_old));
  EXPECT_TRUE(fs::exists(left_young));

  // Without a grace period the young ones go too; the snapshot still restores.
  ASSERT_TRUE(f.cas.collect_garbage(false, 0));
  EXPECT_FALSE(stored(young));
  EXPECT_FALSE(fs::exists(left_young));
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", f.tmp / "out"));
}

TEST_F(GcTest, SnapshotCreatedDuringCollectionSurvives) {
  write_file(src / "new", random_bytes(90000, 7));
  GcHooks hooks;
  hooks.after_referenced = [&] { ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, "")); };
  auto r = f.cas.collect_garbage(false, 0, hooks);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reclaimed_chunks, 0u);
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", f.tmp / "out"));
  EXPECT_EQ(testing::read_file(f.tmp / "out" / "new"), random_bytes(90000, 7));
}

TEST_F(GcTest, AnUnreadableManifestStopsDeletion) {
  std::string o = orphan(5);
  write_file(src / "a", random_bytes(3000, 8));
  auto rec = f.snapshots.create_snapshot("p1", src, "");
  ASSERT_TRUE(rec);
  f.exec("UPDATE snapshot_manifests SET manifest_zst = x'00112233'");
  testing::LogCapture logs;
  auto r = f.cas.collect_garbage(false, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->unreadable_manifests, 1u);
  EXPECT_EQ(r->reclaimed_chunks, 0u);
  EXPECT_TRUE(stored(o));
  bool named = false;
  for (const auto& e : logs.events()) {
    if (e.message == "Unreadable snapshot manifest; garbage collection deletes no chunk while it stays unreadable") {
      named = e.fields.at(0).second == rec->snapshot_id;
    }
  }
  EXPECT_TRUE(named);
  auto dry = f.cas.collect_garbage(true, 0);
  ASSERT_TRUE(dry);
  EXPECT_EQ(dry->reclaimed_chunks, 2u);  // what a readable store would reclaim
}

// Compaction moves a manifest from the inline column to the blob table. Reading the two places in
// separate statements could miss it in both; one read transaction sees one state.
TEST_F(GcTest, ManifestMovedByCompactionDuringTheReadIsStillProtected) {
  write_file(src / "a", random_bytes(20000, 9));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  auto m = *f.snapshots.load_active_manifest("p1");
  // Turn the stored snapshot into a legacy one: inline text, no blob.
  f.exec("UPDATE snapshots SET manifest_json = '" + m.to_json() + "'");
  f.exec("DELETE FROM snapshot_manifests");
  std::string h = m.files[0].chunks[0].hash;

  GcHooks none;
  auto referenced = f.db.referenced_chunk_hashes([&] {
    auto moved = f.db.compact_legacy_manifests(std::chrono::seconds(5));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->moved, 1u);
  });
  ASSERT_TRUE(referenced);
  EXPECT_TRUE(referenced->hashes.contains(h));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM snapshot_manifests"), 1);
  auto r = f.cas.collect_garbage(false, 0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(stored(h));
}

TEST_F(GcTest, ReferencedHashesFromBlobsAndInlineText) {
  auto two_chunks = [](const std::string& a, const std::string& b) {
    StorageManifest m;
    m.files.push_back({"f", 0, 420, 0, {{a, 0, 0, 0}, {b, 0, 0, 0}}});
    return m;
  };
  ASSERT_TRUE(f.db.record_snapshot({"s1", "p1", "m", "", 1, 0, 0}, two_chunks("a", "b")));
  ASSERT_TRUE(f.db.record_snapshot({"s2", "p2", "m", "", 1, 0, 0}, two_chunks("b", "c")));
  ASSERT_TRUE(f.db.record_snapshot({"s3", "p2", "m", "", 2, 0, 0}, StorageManifest{}));
  ASSERT_TRUE(f.db.record_snapshot({"s4", "p2", "m", "", 3, 0, 0}, StorageManifest{}));
  f.exec("UPDATE snapshots SET manifest_json = '" + two_chunks("d", "e").to_json() + "' WHERE snapshot_id = 's3'");
  auto r = f.db.referenced_chunk_hashes();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hashes, (HashSet{"a", "b", "c", "d", "e"}));
  // Inline text that is not JSON sends the read down the slow path; the rest is still found.
  f.exec("UPDATE snapshots SET manifest_json = '{not json' WHERE snapshot_id = 's4'");
  auto slow = f.db.referenced_chunk_hashes();
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->hashes, (HashSet{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(slow->unreadable_manifests, 1u);
}

TEST_F(GcTest, ManyRemovedChunksAreUnregisteredInBatches) {
  std::vector<std::string> names;
  FileEntry fe{"x", 0, 420, 0, {}};
  for (int i = 0; i < 1201; ++i) {
    names.push_back(fmt::format("{:064x}", i));
    fe.chunks.push_back({names.back(), 0, 1, 1});
  }
  ASSERT_TRUE(f.db.register_cas_chunks({fe}));
  ASSERT_TRUE(f.db.delete_cas_chunks(names));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM cas_chunks"), 0);
  ASSERT_TRUE(f.db.delete_cas_chunks({}));
}

// The database was lost and a new, empty one made in its place: every chunk of the store was
// stored for the old one. The new one knows none of them, so it must collect none; the chunks of
// its own snapshots it collects as ever.
TEST_F(GcTest, ChunksStoredBeforeANewDatabaseWasMadeAreNotCollectedByIt) {
  write_file(src / "a", random_bytes(300'000, 21));
  write_file(src / "b", random_bytes(2'000, 22));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  std::string loose = orphan(23);
  // The store's files from before: packs and a chunk file of its own.
  std::vector<fs::path> old_files;
  for (const auto& e : fs::recursive_directory_iterator(f.cas.root())) {
    if (!e.is_regular_file() || (e.path().extension() != ".pack" && e.path().extension() != ".zst")) continue;
    fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(2));
    old_files.push_back(e.path());
  }
  ASSERT_GE(old_files.size(), 2u);

  brindlecrest::testing::TempDir fresh_dir;
  auto fresh = storage::Database::for_file(fresh_dir / "brindlecrest.db");
  ASSERT_TRUE(fresh.init_schema());
  auto fresh_cas = CasStore::open(f.cas.root(), snapshot_db_of(fresh));
  ASSERT_TRUE(fresh_cas);
  testing::LogCapture logs;
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    auto r = fresh_cas->collect_garbage(dry, 0);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->reclaimed_chunks, 0u);
    EXPECT_EQ(r->reclaimed_bytes, 0u);
    EXPECT_EQ(r->unknown_to_database, old_files.size());
  }
  for (const fs::path& p : old_files) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(
      logs.has("CAS garbage collection kept chunk files stored before the database was made, which it does "
               "not know; they belong to a database that was lost"));
  // The old database, put back, still has all of its snapshot.
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", f.tmp / "out"));
  EXPECT_EQ(testing::read_file(f.tmp / "out" / "a"), random_bytes(300'000, 21));

  // What the new database stores, and then no longer references, goes.
  auto fresh_db = snapshot_db_of(fresh);
  SnapshotStore fresh_snapshots(*fresh_cas, fresh_db);
  auto c = fresh_db.connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->execute_batch("INSERT INTO profiles (id, name, created_at, updated_at) VALUES ('n', 'N', 0, 0)"));
  write_file(f.tmp / "new" / "c", random_bytes(5'000, 24));
  ASSERT_TRUE(fresh_snapshots.create_snapshot("n", f.tmp / "new", ""));
  ASSERT_TRUE((*c)->execute_batch("DELETE FROM snapshots"));
  auto r = fresh_cas->collect_garbage(false, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reclaimed_chunks, 1u);
  EXPECT_EQ(r->unknown_to_database, old_files.size());
  EXPECT_TRUE(stored(loose));
}

TEST_F(GcTest, LinksInTheStoreAreNotFollowed) {
  brindlecrest::testing::TempDir outside;
  StageCounters c;
  fs::path victim_dir = outside / "ff" / "ee";
  auto ref = f.cas.put_chunk(random_bytes(100, 77), c);
  ASSERT_TRUE(ref);
  fs::path victim = outside / (ref->hash + ".zst");
  fs::copy_file(CasStore::chunk_path(f.cas.root(), ref->hash), victim);
  fs::create_symlink(outside.path(), f.cas.root() / "zz");
  fs::create_symlink(f.cas.root(), f.cas.root() / "loop");
  auto r = f.cas.collect_garbage(false, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total_chunks_scanned, 1u);
  EXPECT_TRUE(fs::exists(victim));
}

}  // namespace
}  // namespace brindlecrest::storage::cas
