#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/database.hpp"
#include "test_db.hpp"

namespace brindlecrest::storage {
namespace {

using testing::TestDb;

TEST(Schema, FreshFileHasEveryTableTriggerAndIndexInWalMode) {
  TestDb t;
  EXPECT_EQ(t.text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 21);  // the search index counts 6
  // It knows when it was made, and a later start does not make that later.
  const std::int64_t made = t.integer("SELECT value FROM database_info WHERE key = 'created_at'");
  EXPECT_LE(std::abs(made - t.db.unix_now()), 5);
  ASSERT_TRUE(t.db.init_schema());
  EXPECT_EQ(t.integer("SELECT value FROM database_info WHERE key = 'created_at'"), made);
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"
                      " AND name = 'snapshots_reject_inline_manifest'"),
            1);
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 14);
  EXPECT_EQ(t.integer("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(t.integer("PRAGMA busy_timeout"), 30000);
}

TEST(Schema, TriggerRefusesInlineManifests) {
  TestDb t;
  t.exec("INSERT INTO profiles (id, name, created_at, updated_at) VALUES ('p', 'P', 1, 1)");
  auto conn = t.db.connection();
  ASSERT_TRUE(conn);
  auto r = (*conn)->execute_batch(
      "INSERT INTO snapshots (snapshot_id, profile_id, manifest_id, manifest_json, total_uncompressed_bytes,"
      " total_compressed_bytes, created_at) VALUES ('s', 'p', 'm', '{\"files\":[]}', 0, 0, 1)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "This Brindlecrest build is older than its database: snapshot manifests are now stored in "
            "snapshot_manifests. Update Brindlecrest before closing profiles with it.");
  EXPECT_TRUE((*conn)->execute_batch(
      "INSERT INTO snapshots (snapshot_id, profile_id, manifest_id, manifest_json, total_uncompressed_bytes,"
      " total_compressed_bytes, created_at) VALUES ('s', 'p', 'm', '', 0, 0, 1)"));
}

// A file from an older build: profiles without the later columns (one in other letter case),
// cookies keyed without a path.
TEST(Schema, OldFileGainsItsColumnsAndTheRebuiltCookieKeyOnce) {
  brindlecrest::testing::TempDir dir;
  auto path = dir / "old.db";
  {
    auto conn = Connection::open(path.string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(R"sql(
      CREATE TABLE profiles (id TEXT PRIMARY KEY, name TEXT NOT NULL, GROUP_ID TEXT NOT NULL DEFAULT 'g',
                             created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
      INSERT INTO profiles (id, name, created_at, updated_at) VALUES ('p1', 'One', 1, 1);
      CREATE TABLE profile_cookies (profile_id TEXT NOT NULL, name TEXT NOT NULL, domain TEXT NOT NULL,
                                    value TEXT NOT NULL, expires REAL NOT NULL DEFAULT -1.0,
                                    http_only INTEGER NOT NULL DEFAULT 0, secure INTEGER NOT NULL DEFAULT 0,
                                    same_site TEXT NOT NULL DEFAULT '', updated_at INTEGER NOT NULL,
                                    PRIMARY KEY (profile_id, name, domain));
      INSERT INTO profile_cookies (profile_id, name, domain, value, updated_at) VALUES ('p1', 'sid', 'a.com', 'v', 1);
      CREATE TABLE workflows (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL,
                              json_content TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
      INSERT INTO workflows VALUES ('w1', 'One', '', '{}', 't', 't');
      CREATE TABLE cas_chunks (hash TEXT PRIMARY KEY, uncompressed_size INTEGER NOT NULL,
                               compressed_size INTEGER NOT NULL, ref_count INTEGER NOT NULL DEFAULT 1,
                               created_at INTEGER NOT NULL);
      INSERT INTO cas_chunks VALUES ('c1', 10, 12, 1, 5);
    )sql"));
  }
  auto db = Database::for_file(path);
  auto r = db.init_schema();
  ASSERT_TRUE(r) << r.error().display();
  auto conn = db.connection();
  ASSERT_TRUE(conn);
  auto value = [&](const std::string& sql) {
    auto stmt = (*conn)->prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    auto v = query_one(*stmt, one_text);
    return v ? *v : "<" + v.error().message + ">";
  };
  EXPECT_EQ(value("SELECT start_url || '|' || tags_json || '|' || GROUP_ID FROM profiles"), "|[]|g");
  EXPECT_EQ(value("SELECT path || '|' || same_site FROM profile_cookies"), "/|Lax");
  // Workflows saved before origins were kept are the user's own.
  EXPECT_EQ(value("SELECT origin FROM workflows WHERE id = 'w1'"), "user");
  // Chunks stored before packs are files of their own, vouched for by whole seconds only.
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS TEXT) FROM cas_chunks WHERE pack IS NULL AND pack_offset IS NULL AND "
                  "registered_ns IS NULL"),
            "1");
  EXPECT_EQ(value("SELECT group_concat(name) FROM pragma_table_info('profile_cookies') WHERE pk > 0"),
            "profile_id,name,domain,path");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS TEXT) FROM pragma_table_info('profiles') WHERE lower(name) = 'group_id'"),
            "1");
  // When an older build made the file is not known.
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS TEXT) FROM database_info"), "0");
  // The second start finds nothing to do: the table is not rebuilt again.
  std::string before = value("SELECT sql FROM sqlite_master WHERE name = 'profile_cookies'");
  ASSERT_TRUE(
      (*conn)->execute_batch("INSERT INTO profile_cookies (profile_id, name, domain, path, value, updated_at)"
                             " VALUES ('p1', 'sid', 'a.com', '/x', 'w', 2)"));
  conn = db.connection();  // give the loan back before the next start
  ASSERT_TRUE(db.init_schema());
  EXPECT_EQ(value("SELECT sql FROM sqlite_master WHERE name = 'profile_cookies'"), before);
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS TEXT) FROM profile_cookies"), "2");
}

TEST(Schema, OrphanSweepRemovesRowsWithoutOwnersAndCascadesSnapshots) {
  TestDb t;
  t.exec(R"sql(
    INSERT INTO profiles (id, name, created_at, updated_at) VALUES ('keep', 'K', 1, 1), ('gone', 'G', 1, 1);
    INSERT INTO profile_cookies (profile_id, name, domain, value, updated_at) VALUES ('keep', 'a', 'd', 'v', 1), ('gone', 'a', 'd', 'v', 1);
    INSERT INTO profile_session_states (profile_id, updated_at) VALUES ('keep', 1), ('gone', 1);
    INSERT INTO profile_leases VALUES ('keep', 'r', 1, 't', 't'), ('gone', 'r', 1, 't', 't');
    INSERT INTO snapshots (snapshot_id, profile_id, manifest_id, total_uncompressed_bytes, total_compressed_bytes, created_at)
      VALUES ('s1', 'keep', 'm', 0, 0, 1), ('s2', 'gone', 'm', 0, 0, 1);
    INSERT INTO snapshot_manifests VALUES ('s1', x'00'), ('s2', x'00');
    DELETE FROM profiles WHERE id = 'gone';
  )sql");
  // The snapshot cascade acts at once; the rest waits for the sweep.
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM snapshots"), 1);
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM snapshot_manifests"), 1);
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM profile_cookies"), 2);
  ASSERT_TRUE(t.db.delete_orphan_rows());
  for (const char* table : {"profile_cookies", "profile_session_states", "profile_leases"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(t.integer(std::string("SELECT COUNT(*) FROM ") + table + " WHERE profile_id = 'keep'"), 1);
    EXPECT_EQ(t.integer(std::string("SELECT COUNT(*) FROM ") + table), 1);
  }
  ASSERT_TRUE(t.db.delete_orphan_rows());  // consistent: nothing to do, still succeeds
}

}  // namespace
}  // namespace brindlecrest::storage
