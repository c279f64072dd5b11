#include <gtest/gtest.h>

#include "cas_fixture.hpp"
#include "storage/cas/codec.hpp"

namespace brindlecrest::storage::cas {
namespace {

using testing::CasFixture;

struct MaintenanceTest : ::testing::Test {
  CasFixture f;
  void SetUp() override { f.add_profile("p1"); }

  // A row as an older build left it: the manifest inline, no blob.
  void legacy(const std::string& id, std::int64_t created_at, const std::string& text) {
    f.exec(
        "INSERT INTO snapshots (snapshot_id, profile_id, manifest_id, total_uncompressed_bytes, "
        "total_compressed_bytes, created_at) VALUES ('" +
        id + "', 'p1', 'm', 0, 0, " + std::to_string(created_at) + ")");
    f.exec("UPDATE snapshots SET manifest_json = '" + text + "' WHERE snapshot_id = '" + id + "'");
  }
  std::string manifest_text(const std::string& hash) {
    StorageManifest m;
    m.profile_id = "p1";
    m.files.push_back({"f", 0, 420, 0, {{hash, 0, 0, 0}}});
    return m.to_json();
  }
};

TEST_F(MaintenanceTest, CompactionMovesInlineManifestsInBatches) {
  for (int i = 0; i < 100; ++i) legacy("s" + std::to_string(i), i, manifest_text("h" + std::to_string(i)));
  f.exec("UPDATE profiles SET active_snapshot_id = 's99'");
  auto r = f.db.run_snapshot_maintenance(std::chrono::seconds(30));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->manifests_moved, 100u);
  EXPECT_TRUE(r->complete);
  EXPECT_EQ(r->snapshots_pruned, 97u);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM snapshots WHERE manifest_json <> ''"), 0);
  auto m = f.db.load_active_manifest("p1");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->files[0].chunks[0].hash, "h99");
}

TEST_F(MaintenanceTest, ZeroBudgetCommitsOneBatchPerCall) {
  for (int i = 0; i < 40; ++i) legacy("s" + std::to_string(i), i, manifest_text("h"));
  auto first = f.db.run_snapshot_maintenance(std::chrono::nanoseconds(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->manifests_moved, 32u);
  EXPECT_FALSE(first->complete);
  EXPECT_EQ(first->snapshots_pruned, 0u);
  auto second = f.db.run_snapshot_maintenance(std::chrono::nanoseconds(0));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->manifests_moved, 8u);
  EXPECT_FALSE(second->complete);
  auto third = f.db.run_snapshot_maintenance(std::chrono::nanoseconds(0));
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->complete);
  EXPECT_EQ(third->manifests_moved, 0u);
  EXPECT_EQ(third->snapshots_pruned, 37u);
}

// An older build's inline text next to a readable blob is stale: the blob stays.
TEST_F(MaintenanceTest, CompactionKeepsAnExistingReadableBlob) {
  StorageManifest current;
  current.files.push_back({"f", 0, 420, 0, {{"new", 0, 0, 0}}});
  ASSERT_TRUE(f.db.record_snapshot({"s1", "p1", "m", "", 1, 0, 0}, current));
  f.exec("UPDATE snapshots SET manifest_json = '" + manifest_text("old") + "'");
  auto r = f.db.compact_legacy_manifests(std::chrono::seconds(5));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->complete);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM snapshots WHERE manifest_json <> ''"), 0);
  EXPECT_EQ(f.db.load_active_manifest("p1")->files[0].chunks[0].hash, "new");

  // A damaged blob is replaced by the inline text.
  f.exec("UPDATE snapshot_manifests SET manifest_zst = x'0102'");
  f.exec("UPDATE snapshots SET manifest_json = '" + manifest_text("old") + "'");
  ASSERT_TRUE(f.db.compact_legacy_manifests(std::chrono::seconds(5)));
  EXPECT_EQ(f.db.load_active_manifest("p1")->files[0].chunks[0].hash, "old");
}

TEST_F(MaintenanceTest, PruningKeepsTheNewestThreeAndTheActiveOne) {
  f.add_profile("p2");
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(f.db.record_snapshot({"a" + std::to_string(i), "p1", "m", "", 10 + i, 0, 0}, {}));
  }
  // Records prune as they go; add older rows directly to get past the retention count.
  for (int i = 0; i < 3; ++i) {
    f.exec(
        "INSERT INTO snapshots (snapshot_id, profile_id, manifest_id, total_uncompressed_bytes, "
        "total_compressed_bytes, created_at) VALUES ('old" +
        std::to_string(i) + "', 'p1', 'm', 0, 0, 1)");
  }
  f.exec("UPDATE profiles SET active_snapshot_id = 'old0' WHERE id = 'p1'");
  for (int i = 0; i < 3; ++i) {
    f.exec(
        "INSERT INTO snapshots (snapshot_id, profile_id, manifest_id, total_uncompressed_bytes, "
        "total_compressed_bytes, created_at) VALUES ('b" +
        std::to_string(i) + "', 'p2', 'm', 0, 0, 5)");
  }
  auto pruned = f.db.prune_snapshots();
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 2u);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM snapshots WHERE profile_id = 'p1'"), 4);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM snapshots WHERE snapshot_id IN ('old0','a4','a3','a2')"), 4);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM snapshots WHERE profile_id = 'p2'"), 3);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM snapshot_manifests"), 3);
}

TEST_F(MaintenanceTest, SameTimeGoesToTheHigherRowid) {
  for (int i = 0; i < 4; ++i) {
    f.exec(
        "INSERT INTO snapshots (snapshot_id, profile_id, manifest_id, total_uncompressed_bytes, "
        "total_compressed_bytes, created_at) VALUES ('t" +
        std::to_string(i) + "', 'p1', 'm', 0, 0, 7)");
  }
  f.exec("UPDATE profiles SET active_snapshot_id = 't3'");
  ASSERT_EQ(*f.db.prune_snapshots(), 1u);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM snapshots WHERE snapshot_id = 't0'"), 0);
}

}  // namespace
}  // namespace brindlecrest::storage::cas
