#include "storage/database_open.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_db.hpp"

namespace brindlecrest::storage {
namespace {

using testing::LogCapture;

TEST(OpenDatabase, CreatesAMissingDataRootAndTheFile) {
  brindlecrest::testing::TempDir dir;
  testing::install_fake_codec();
  LogCapture logs;
  auto db = open_database(platform::AppPaths(dir / "root" / "deeper"));
  ASSERT_TRUE(db) << db.error().display();
  EXPECT_TRUE(std::filesystem::exists(dir / "root" / "deeper" / "brindlecrest.db"));
  auto records = logs.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().message, "SQLite WAL Connection Pool initialized successfully.");
}

TEST(OpenDatabase, UncreatableFolderIsAnInternalErrorNamingIt) {
  brindlecrest::testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  auto db = open_database(dir / "file" / "sub" / "brindlecrest.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, DatabaseOpenError::Kind::Internal);
  EXPECT_EQ(db.error().display().rfind("Internal error: Failed to create database directory " +
                                           (dir / "file" / "sub").string() + ": ",
                                       0),
            0u)
      << db.error().display();
}

TEST(OpenDatabase, NotADatabaseFailsAsStorage) {
  brindlecrest::testing::TempDir dir;
  std::ofstream(dir / "brindlecrest.db") << std::string(4096, 'z');
  auto db = open_database(dir / "brindlecrest.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().display().rfind("Storage error: ", 0), 0u) << db.error().display();
}

TEST(StartupUpkeep, SealsALegacyPasswordOnceAndSweepsOrphans) {
  testing::TestDb t;
  ProxyConfig legacy;
  legacy.host = "h";
  legacy.password = "plain";
  ProxyConfig empty_pw = legacy;
  empty_pw.password = "";
  t.exec("INSERT INTO profiles (id, name, proxy_json, created_at, updated_at) VALUES "
         "('p1', 'a', '" + legacy.to_json() + "', 0, 0), ('p2', 'b', '" + empty_pw.to_json() + "', 0, 0), "
         "('p3', 'c', '{\"password\":\"x\" broken', 0, 0);"
         "INSERT INTO profile_leases VALUES ('gone', 'r', 1, 't', 't');");
  LogCapture logs;
  std::uint32_t key_calls = 0;
  run_deferred_upkeep(t.db, [&](const Database&) -> core::Result<std::uint32_t, std::string> {
    ++key_calls;
    return 0u;
  });
  EXPECT_EQ(key_calls, 1u);
  auto stored = ProxyConfig::from_json(t.text("SELECT proxy_json FROM profiles WHERE id = 'p1'"));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(secrets::is_sealed(stored->password));
  EXPECT_EQ(t.db.get_profile("p1")->proxy->password, "plain");
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM profile_leases"), 0);
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Encrypted legacy plaintext proxy passwords at rest");
  EXPECT_EQ(records[0].field("sealed"), "1");
  EXPECT_EQ(records[0].target, "brindlecrest_app::secrets");

  logs.clear();
  run_deferred_upkeep(t.db);
  EXPECT_TRUE(logs.records().empty());  // nothing left to seal: nothing logged
}

TEST(StartupUpkeep, LegacySealingIsAllOrNothing) {
  testing::TestDb t;
  ProxyConfig a;
  a.host = "h";
  a.password = "fine";
  ProxyConfig b = a;
  b.password = "refuse-me";
  t.exec("INSERT INTO profiles (id, name, proxy_json, created_at, updated_at) VALUES "
         "('a', 'a', '" + a.to_json() + "', 0, 0), ('b', 'b', '" + b.to_json() + "', 0, 0)");
  auto r = t.db.seal_legacy_proxy_passwords();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StorageError::Kind::Secret);
  EXPECT_EQ(t.text("SELECT proxy_json FROM profiles WHERE id = 'a'"), a.to_json());

  // Failures of the orphan sweep are logged and the sealing is still attempted.
  t.exec("DROP TABLE run_events");
  LogCapture logs;
  run_deferred_upkeep(t.db);
  auto warnings = logs.warnings();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message, "Failed to delete orphaned database rows; will retry on next start");
  EXPECT_EQ(warnings[1].message, "Failed to encrypt legacy proxy passwords; will retry on next start");
}

}  // namespace
}  // namespace brindlecrest::storage

namespace brindlecrest::storage {
namespace {

TEST(StartupUpkeep, ProviderKeysAreSealedInPlaceKeepingOtherMembers) {
  testing::TestDb t;
  ASSERT_TRUE(t.db.put_app_setting(
      "ai_providers", R"([{"name":"Main","api_key":"sk-123","zeta":1},{"name":"Empty","api_key":""},{"id":"x"}])"));
  testing::LogCapture logs;
  migrate_legacy_secrets(t.db);
  auto stored = t.text("SELECT value_json FROM app_settings WHERE key = 'ai_providers'");
  EXPECT_EQ(stored.find("sk-123"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("api_key":"enc:v1:)"), std::string::npos);
  EXPECT_NE(stored.find(R"("zeta":1)"), std::string::npos);
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Encrypted legacy plaintext AI provider API keys at rest");
  EXPECT_EQ(records[0].field("sealed"), "1");
  logs.clear();
  migrate_legacy_secrets(t.db);
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace brindlecrest::storage
