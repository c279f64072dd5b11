// Chunks kept in pack files: what the store holds, stores of the older layout, and collection.
#include <gtest/gtest.h>

#include <map>

#include "cas_fixture.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

using testing::CasFixture;
using testing::random_bytes;
using testing::read_file;
using testing::write_file;

std::size_t files_named(const fs::path& root, const char* extension) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    n += e.is_regular_file() && e.path().extension() == extension;
  return n;
}

using Tree = std::map<std::string, std::vector<std::uint8_t>>;

void lay_out(const fs::path& dir, const Tree& files) {
  for (const auto& [rel, data] : files) write_file(dir / rel, data);
}

void expect_tree(const fs::path& dir, const Tree& files) {
  Tree back;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) back[e.path().lexically_relative(dir).generic_string()] = read_file(e.path());
  }
  EXPECT_EQ(back, files);
}

struct PackTest : ::testing::Test {
  CasFixture f;
  fs::path src = f.tmp / "staging";
  fs::path dst = f.tmp / "restore";
  void SetUp() override { f.add_profile("p1"); }
  void keep_only_the_active_snapshot() {
    f.exec("DELETE FROM snapshots WHERE snapshot_id <> (SELECT active_snapshot_id FROM profiles WHERE id = 'p1')");
  }
};

// Many small files and a large one go into a few packs, not a file each, and come back whole;
// a second snapshot of the same bytes writes nothing.
TEST_F(PackTest, ATreeOfSmallFilesTakesAFewPacksAndRoundTrips) {
  Tree files;
  for (int i = 0; i < 400; ++i)
    files["d" + std::to_string(i % 7) + "/f" + std::to_string(i)] = random_bytes(3000 + i, i);
  files["big"] = random_bytes(3 << 20, 999);
  files["empty"] = {};
  lay_out(src, files);
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  EXPECT_EQ(f.chunk_files(), 0u);
  EXPECT_GE(files_named(f.cas.root(), ".pack"), 1u);
  EXPECT_LE(files_named(f.cas.root(), ".pack"), 2u);
  EXPECT_EQ(f.temp_files(), 0u);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM cas_chunks WHERE pack IS NULL"), 0);

  fs::path copy = f.tmp / "copy";
  fs::copy(src, copy, fs::copy_options::recursive);
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", copy, ""));
  EXPECT_LE(files_named(f.cas.root(), ".pack"), 2u);

  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  expect_tree(dst, files);
}

// A store written with one file per chunk keeps working: it restores, its unchanged files keep
// their chunks while new ones go to packs, and collection takes both kinds once unreferenced.
TEST_F(PackTest, AStoreOfTheOlderLayoutRestoresAndGrowsInPacks) {
  Tree files = {{"Default/Cookies", random_bytes(40000, 1)},
                {"Default/History", random_bytes(2 << 20, 2)},
                {"Local State", random_bytes(500, 3)}};
  lay_out(src, files);
  {
    CasFixture* older = &f;
    auto loose = CasStore::open(older->cas.root(), older->db, testing::kLooseChunks);
    ASSERT_TRUE(loose);
    SnapshotStore old_store(*loose, older->db);
    ASSERT_TRUE(old_store.create_snapshot("p1", src, ""));
  }
  const std::size_t loose_files = f.chunk_files();
  ASSERT_GT(loose_files, 0u);
  EXPECT_EQ(files_named(f.cas.root(), ".pack"), 0u);
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  expect_tree(dst, files);

  files["Default/Cookies"] = random_bytes(40000, 4);
  files["Default/Login Data"] = random_bytes(9000, 5);
  lay_out(src, files);
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  EXPECT_EQ(files_named(f.cas.root(), ".pack"), 1u);
  EXPECT_EQ(f.chunk_files(), loose_files);
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", f.tmp / "second"));
  expect_tree(f.tmp / "second", files);

  // The first snapshot goes: its own loose chunk goes with it, the shared ones stay.
  keep_only_the_active_snapshot();
  auto gc = f.cas.collect_garbage(false, 0);
  ASSERT_TRUE(gc);
  EXPECT_EQ(gc->reclaimed_chunks, 1u);
  EXPECT_EQ(f.chunk_files(), loose_files - 1);
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", f.tmp / "third"));
  expect_tree(f.tmp / "third", files);
}

// Collection removes a pack once none of its chunks is referenced, with its rows, and a pack
// nothing names (what a creation killed before registering leaves); a pack with one chunk still
// referenced stays whole, and the grace period holds for packs too.
TEST_F(PackTest, CollectionRemovesPacksNoSnapshotNeeds) {
  Tree first = {{"a", random_bytes(5000, 10)}, {"b", random_bytes(6000, 11)}};
  lay_out(src, first);
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  fs::path first_pack = f.packed_at(f.snapshots.load_active_manifest("p1")->files.at(0).chunks.at(0).hash)->first;

  fs::remove(src / "a");
  write_file(src / "c", random_bytes(7000, 12));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  // A pack named by no row, as a creation killed after naming it leaves it.
  fs::path stray = CasStore::pack_path(f.cas.root(), std::string(CasStore::kPackNameLength, 'e'));
  write_file(stray, std::string("frames"));
  keep_only_the_active_snapshot();

  auto young = f.cas.collect_garbage(false, 10);
  ASSERT_TRUE(young);
  EXPECT_TRUE(fs::exists(stray));
  auto gc = f.cas.collect_garbage(false, 0);
  ASSERT_TRUE(gc);
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(fs::exists(first_pack)) << "b is still referenced";
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  expect_tree(dst, {{"b", first["b"]}, {"c", read_file(src / "c")}});

  // Nothing references the first pack once b goes too.
  fs::remove(src / "b");
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  keep_only_the_active_snapshot();
  std::int64_t rows = f.count("SELECT COUNT(*) FROM cas_chunks");
  gc = f.cas.collect_garbage(false, 0);
  ASSERT_TRUE(gc);
  EXPECT_FALSE(fs::exists(first_pack));
  EXPECT_EQ(gc->reclaimed_chunks, 2u);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM cas_chunks"), rows - 2);
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", f.tmp / "again"));
  expect_tree(f.tmp / "again", {{"c", read_file(src / "c")}});
}

// A pack that went missing fails the restore with the chunk, the file and the snapshot named,
// and the next snapshot stores the chunks again.
TEST_F(PackTest, AMissingPackIsNamedAndStoredAgain) {
  Tree files = {{"Default/Preferences", random_bytes(3000, 20)}};
  lay_out(src, files);
  auto made = f.snapshots.create_snapshot("p1", src, "");
  ASSERT_TRUE(made);
  const std::string hash = f.snapshots.load_active_manifest("p1")->files.at(0).chunks.at(0).hash;
  fs::remove(f.packed_at(hash)->first);
  auto r = f.snapshots.restore_snapshot("p1", dst);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StorageError::Kind::ChunkNotFound);
  for (const std::string& part : {hash, std::string("Default/Preferences"), made->snapshot_id}) {
    EXPECT_NE(r.error().display().find(part), std::string::npos) << r.error().display();
  }
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  expect_tree(dst, files);
}

}  // namespace
}  // namespace brindlecrest::storage::cas
