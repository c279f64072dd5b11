#include "app/database_open.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "app/secrets.hpp"
#include "app/tests/app_db.hpp"
#include "core/log/capture.hpp"
#include "proto/proxy_config.hpp"
#include "storage/profile_repo.hpp"
#include "storage/secrets.hpp"
#include "storage/settings_repo.hpp"
#include "storage/sqlite.hpp"
#include "support/damaged_database.hpp"

namespace brindlecrest::app {
namespace {

using core::log::Level;
using core::log::ScopedCapture;
using testing::AppDb;

std::vector<core::log::CapturedEvent> warnings(const ScopedCapture& logs) {
  std::vector<core::log::CapturedEvent> out;
  for (auto& e : logs.events())
    if (e.level == Level::kWarn) out.push_back(e);
  return out;
}

TEST(OpenDatabase, CreatesAMissingDataRootAndTheFile) {
  brindlecrest::testing::TempDir dir;
  ScopedCapture logs(Level::kTrace, "brindlecrest_");
  auto db = open_database(platform::AppPaths(dir / "root" / "deeper"));
  ASSERT_TRUE(db) << db.error().display();
  EXPECT_TRUE(std::filesystem::exists(dir / "root" / "deeper" / "brindlecrest.db"));
  auto events = logs.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().message, "SQLite WAL Connection Pool initialized successfully.");
}

TEST(OpenDatabase, UncreatableFolderIsAnInternalErrorNamingIt) {
  brindlecrest::testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  auto db = open_database(dir / "file" / "sub" / "brindlecrest.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, DatabaseOpenError::Kind::Internal);
  EXPECT_EQ(db.error().display().rfind(
                "Internal error: Failed to create database directory " + (dir / "file" / "sub").string() + ": ", 0),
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

// Two starts at once on one new data folder (the desktop and the tool server, say): both open
// the database, build the schema and run the upkeep. Neither may fail on the other's locks.
TEST(OpenDatabase, TwoProcessesOpeningOneNewFolderAtOnceBothSucceed) {
  constexpr int kPairs = 20;
  int failures = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    brindlecrest::testing::TempDir dir;
    const auto path = dir / "data" / "brindlecrest.db";
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (auto& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        char start;
        if (::read(go[0], &start, 1) != 1) ::_exit(3);
        auto db = open_database_with_upkeep(path, nullptr);
        if (!db) std::fprintf(stderr, "start failed: %s\n", db.error().display().c_str());
        ::_exit(db ? 0 : 1);
      }
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    ::close(go[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
  }
  EXPECT_EQ(failures, 0) << "of " << 2 * kPairs << " starts";
}

using brindlecrest::testing::file_bytes;

// Damage a start must not serve: SQLite reads a page it cannot make sense of as damage, and a
// short last page as zeros, which its check passes when that page held nothing it reads.
TEST(OpenDatabase, ADamagedFileFailsEveryOpeningNamingTheFileAndTheWayBackAndIsLeftUnchanged) {
  struct Case {
    const char* name;
    void (*damage)(const std::filesystem::path&);
    const char* found;
  } cases[] = {
      {"a damaged page", brindlecrest::testing::damage_profiles_page, ""},
      {"the last 1,000 bytes cut",
       [](const std::filesystem::path& p) { brindlecrest::testing::cut_file_tail(p, 1000); },
       "not a whole number of its 4096-byte pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brindlecrest::testing::TempDir dir;
    const auto path = dir / "brindlecrest.db";
    brindlecrest::testing::write_profiles_database(path);
    c.damage(path);
    const auto before = file_bytes(path);
    for (bool upkeep : {false, true}) {
      SCOPED_TRACE(upkeep ? "with the upkeep" : "the desktop's opening");
      auto db = upkeep ? open_database_with_upkeep(platform::AppPaths(dir.path()), nullptr)
                       : open_database(platform::AppPaths(dir.path()));
      ASSERT_FALSE(db);
      EXPECT_EQ(db.error().kind, DatabaseOpenError::Kind::Damaged);
      const std::string text = db.error().display();
      EXPECT_EQ(text.rfind("The database file " + path.string() +
                               " is damaged and was left unchanged (restore it from "
                               "a backup, or move it aside together with the chunk store folder cas beside it to start "
                               "with no profiles): ",
                           0),
                0u)
          << text;
      EXPECT_NE(text.find(c.found), std::string::npos) << text;
      EXPECT_EQ(file_bytes(path), before);
    }
  }
}

// A start that finds no database, or an empty file, while the chunk store holds snapshots: the
// database was lost. A new one would show no profile and let a collection take every chunk.
TEST(OpenDatabase, AMissingOrEmptyFileBesideStoredSnapshotsIsNotMadeAnew) {
  for (bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file ? "an empty file" : "no file");
    brindlecrest::testing::TempDir dir;
    const platform::AppPaths paths(dir.path());
    const auto pack = paths.cas_dir() / "packs" / "ab" / "ab12cd34ef567890.pack";
    std::filesystem::create_directories(pack.parent_path());
    std::ofstream(pack) << "frames";
    if (empty_file) std::ofstream(paths.database_path()).flush();

    auto db = open_database(paths);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, DatabaseOpenError::Kind::Lost);
    const std::string file = paths.database_path().string(), store = paths.cas_dir().string();
    EXPECT_EQ(db.error().display(),
              "The database file " + file + (empty_file ? " is empty" : " is missing") + ", but the chunk store " +
                  store + " holds saved snapshots: a new database would know none of the profiles, so none was made" +
                  (empty_file ? " and the file was left as it is" : "") + ". Restore " + file +
                  " from a backup, or move " + store + " aside to start with no profiles.");
    auto tool_server = open_database_with_upkeep(paths, nullptr);
    ASSERT_FALSE(tool_server);
    EXPECT_EQ(tool_server.error().kind, DatabaseOpenError::Kind::Lost);
    EXPECT_EQ(std::filesystem::exists(paths.database_path()), empty_file);
    if (empty_file) EXPECT_EQ(std::filesystem::file_size(paths.database_path()), 0u);
    EXPECT_FALSE(std::filesystem::exists(paths.database_path().string() + "-wal"));

    // A store without a chunk (a first start, or one that never saved) starts on a new file.
    std::filesystem::remove(pack);
    EXPECT_TRUE(open_database(paths));
  }
}

// The file holds every profile's cookies; so do its write-ahead log and index.
TEST(OpenDatabase, TheFileAndItsCompanionsAreTheOwnersAlone) {
  brindlecrest::testing::TempDir dir;
  const auto path = dir / "brindlecrest.db";
  auto mode = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions() & std::filesystem::perms::all);
  };
  {
    auto db = open_database(path);
    ASSERT_TRUE(db) << db.error().display();
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(path.string() + suffix), 0600u) << suffix;
  }
  // A file an older build left readable to all is narrowed at the next start.
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  ASSERT_TRUE(open_database(path));
  EXPECT_EQ(mode(path), 0600u);
}

// What open_database says, from a child that gives up root first (root writes anywhere).
std::string open_as_unprivileged(const std::filesystem::path& path) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(out[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto db = open_database(path);
    const std::string text = db ? std::string("opened") : db.error().display();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// A data folder this user may not write, with and without the file in it: the error names the
// file and the cause.
TEST(OpenDatabase, ReadOnlyFolderNamesTheFileAndTheCause) {
  for (bool file_exists : {false, true}) {
    SCOPED_TRACE(file_exists ? "file exists" : "no file yet");
    brindlecrest::testing::TempDir dir;
    const auto folder = dir / "data";
    const auto path = folder / "brindlecrest.db";
    if (file_exists) {
      ASSERT_TRUE(open_database(path));
      std::filesystem::permissions(path, std::filesystem::perms(0666));
    }
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(folder, std::filesystem::perms(0555));
    const std::string text = open_as_unprivileged(path);
    EXPECT_EQ(text.rfind("Storage error: ", 0), 0u) << text;
    // SQLite's own words differ: no file to open, or a file it may only read.
    EXPECT_NE(text.find(file_exists ? "attempt to write a readonly database" : "unable to open database file"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(path.string()), std::string::npos) << text;
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
  }
}

// A proxy as builds before sealing stored it: the password in plain text.
proto::ProxyConfig legacy_proxy() {
  proto::ProxyConfig p;
  p.host = "h";
  p.password = "plain";
  return p;
}

TEST(StartupUpkeep, SealsALegacyPasswordOnceAndSweepsOrphans) {
  install_secret_codec();
  AppDb t;
  const proto::ProxyConfig legacy = legacy_proxy();
  proto::ProxyConfig empty_pw = legacy;
  empty_pw.password = "";
  t.exec(
      "INSERT INTO profiles (id, name, proxy_json, created_at, updated_at) VALUES "
      "('p1', 'a', '" +
      legacy.to_json() + "', 0, 0), ('p2', 'b', '" + empty_pw.to_json() +
      "', 0, 0), "
      "('p3', 'c', '{\"password\":\"x\" broken', 0, 0);"
      "INSERT INTO profile_leases VALUES ('gone', 'r', 1, 't', 't');");
  ScopedCapture logs(Level::kTrace, "brindlecrest_");
  std::uint32_t key_calls = 0;
  run_deferred_upkeep(t.db, [&](const storage::Database&) -> core::Result<std::uint32_t, DatabaseOpenError> {
    ++key_calls;
    return 0u;
  });
  EXPECT_EQ(key_calls, 1u);
  auto stored = proto::ProxyConfig::from_json(t.text("SELECT proxy_json FROM profiles WHERE id = 'p1'"));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(storage::secrets::is_sealed(stored->password));
  EXPECT_EQ(storage::ProfileRepository(t.db).get_profile("p1")->proxy->password, "plain");
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM profile_leases"), 0);
  auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Encrypted legacy plaintext proxy passwords at rest");
  EXPECT_EQ(events[0].field("sealed"), "1");
  EXPECT_EQ(events[0].target, "brindlecrest_app::secrets");

  logs.clear();
  run_deferred_upkeep(t.db);
  EXPECT_TRUE(logs.events().empty());  // nothing left to seal: nothing logged
}

TEST(StartupUpkeep, AFailedSweepIsLoggedAndTheSealingStillRuns) {
  install_secret_codec();
  AppDb t;
  const proto::ProxyConfig legacy = legacy_proxy();
  t.exec("INSERT INTO profiles (id, name, proxy_json, created_at, updated_at) VALUES ('a', 'a', '" + legacy.to_json() +
         "', 0, 0);"
         "CREATE TRIGGER refuse BEFORE UPDATE ON profiles BEGIN SELECT RAISE(ABORT, 'refused'); END;"
         "DROP TABLE run_events;");
  ScopedCapture logs(Level::kTrace, "brindlecrest_");
  run_deferred_upkeep(t.db);
  auto warned = warnings(logs);
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].message, "Failed to delete orphaned database rows; will retry on next start");
  EXPECT_EQ(warned[1].message, "Failed to encrypt legacy proxy passwords; will retry on next start");
  EXPECT_EQ(warned[1].field("error"), "Database error: refused");
}

TEST(StartupUpkeep, ProviderKeysAreSealedInPlaceKeepingOtherMembers) {
  install_secret_codec();
  AppDb t;
  ASSERT_TRUE(storage::SettingsRepository(t.db).put_app_setting(
      "ai_providers", R"([{"name":"Main","api_key":"sk-123","zeta":1},{"name":"Empty","api_key":""},{"id":"x"}])"));
  ScopedCapture logs(Level::kTrace, "brindlecrest_");
  migrate_legacy_secrets(t.db);
  auto stored = t.text("SELECT value_json FROM app_settings WHERE key = 'ai_providers'");
  EXPECT_EQ(stored.find("sk-123"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("api_key":"enc:v1:)"), std::string::npos);
  EXPECT_NE(stored.find(R"({"name":"Main","api_key":"enc:v1:)"), std::string::npos) << "member order kept";
  EXPECT_NE(stored.find(R"("zeta":1)"), std::string::npos);
  auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Encrypted legacy plaintext AI provider API keys at rest");
  EXPECT_EQ(events[0].field("sealed"), "1");
  logs.clear();
  migrate_legacy_secrets(t.db);
  EXPECT_TRUE(logs.events().empty());
}

// Stands in for the machine's codec and, while it seals, lets another connection (the tool
// server's, say) try to save the provider list; that connection does not wait for a lock.
class InterloperCodec final : public storage::SecretCodec {
 public:
  explicit InterloperCodec(storage::Connection& other) : other_(other) {}
  storage::SecretResult<std::string> seal(std::string_view plain) const override {
    if (!tried) {
      tried = true;
      got_in = other_
                   .execute_batch(
                       "UPDATE app_settings SET value_json = '[{\"name\":\"Added\",\"api_key\":\"\"}]' "
                       "WHERE key = 'ai_providers'")
                   .has_value();
    }
    return std::string(plain.rbegin(), plain.rend());
  }
  storage::SecretResult<std::string> open(std::string_view sealed) const override {
    return std::string(sealed.rbegin(), sealed.rend());
  }
  mutable bool tried = false;
  mutable bool got_in = false;

 private:
  storage::Connection& other_;
};

// The list is read, sealed and written back in one transaction: no other writer comes in
// between to have its change overwritten by the list read before it.
TEST(StartupUpkeep, ProviderKeysAreSealedInOneTransactionNoOtherWriterEnters) {
  AppDb t;
  ASSERT_TRUE(
      storage::SettingsRepository(t.db).put_app_setting("ai_providers", R"([{"name":"Main","api_key":"sk-123"}])"));
  auto other = storage::Connection::open(t.path.string());
  ASSERT_TRUE(other) << other.error().message;
  InterloperCodec codec(*other);
  auto sealed = seal_plaintext_api_keys_with(t.db, codec);
  ASSERT_TRUE(sealed) << sealed.error().display();
  EXPECT_EQ(*sealed, 1u);
  ASSERT_TRUE(codec.tried);
  EXPECT_FALSE(codec.got_in) << "another writer changed the list between its read and its write";
  const auto stored = t.text("SELECT value_json FROM app_settings WHERE key = 'ai_providers'");
  EXPECT_EQ(stored.find("sk-123"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"({"name":"Main","api_key":"enc:v1:)"), std::string::npos) << stored;
}

}  // namespace
}  // namespace brindlecrest::app
