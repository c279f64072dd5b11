#include "storage/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/database.hpp"
#include "support/temp_dir.hpp"
#include "test_db.hpp"

namespace brindlecrest::storage {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TestDb;

std::shared_ptr<ConnectionPool> file_pool(const std::filesystem::path& path, std::size_t size,
                                          std::chrono::nanoseconds wait) {
  return ConnectionPool::create(path.string(), size, wait, &Database::apply_pragmas);
}

TEST(ConnectionPool, ZeroSizeBehavesAsOne) {
  brindlecrest::testing::TempDir dir;
  auto pool = file_pool(dir / "a.db", 0, 10ms);
  EXPECT_EQ(pool->max_size(), 1u);
  auto first = pool->get();
  ASSERT_TRUE(first);
  auto second = pool->get();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "timed out after 10ms waiting for a free SQLite connection");
}

TEST(ConnectionPool, ExhaustedPoolTimesOutNamingTheConfiguredWait) {
  brindlecrest::testing::TempDir dir;
  auto pool = file_pool(dir / "a.db", 3, 50ms);
  std::vector<PooledConnection> loans;
  for (int i = 0; i < 3; ++i) {
    auto c = pool->get();
    ASSERT_TRUE(c) << c.error().display();
    loans.push_back(std::move(c).value());
  }
  EXPECT_EQ(pool->created(), 3u);
  auto extra = pool->get();
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().kind, PoolError::Kind::Timeout);
  EXPECT_EQ(StorageError::pool(extra.error()).display(),
            "Connection pool error: timed out after 50ms waiting for a free SQLite connection");
  EXPECT_EQ(pool->created(), 3u);
}

TEST(ConnectionPool, WaiterTakesAConnectionGivenBackBeforeItsDeadline) {
  brindlecrest::testing::TempDir dir;
  auto pool = file_pool(dir / "a.db", 1, 10s);
  auto held = pool->get();
  ASSERT_TRUE(held);
  sqlite3* handle = (*held)->raw();
  std::atomic<bool> got{false};
  sqlite3* seen = nullptr;
  std::thread waiter([&] {
    auto c = pool->get();
    if (c) seen = (*c)->raw();
    got = c.has_value();
  });
  // Give the connection back only once the waiter is blocked in get().
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool->waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(pool->waiting(), 1u);
  { auto drop = std::move(held).value(); }
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(seen, handle);  // the same connection, reused
  EXPECT_EQ(pool->created(), 1u);
}

TEST(ConnectionPool, ManyThreadsShareAFewConnections) {
  TestDb t;
  auto pool = file_pool(t.path, 2, 10s);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 25; ++k) {
        auto c = pool->get();
        if (!c ||
            !(*c)->execute_batch("INSERT OR REPLACE INTO app_settings VALUES ('t" + std::to_string(i) + "', 'v', 1)")) {
          ++failures;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(pool->created(), 2u);
  EXPECT_EQ(pool->idle_count(), pool->created());
}

TEST(ConnectionPool, UnopenableLocationFailsAndFreesItsPlace) {
  brindlecrest::testing::TempDir dir;
  auto pool = file_pool(dir / "missing" / "dir" / "a.db", 2, 10ms);
  for (int i = 0; i < 3; ++i) {
    auto c = pool->get();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, PoolError::Kind::Open);
    EXPECT_EQ(c.error().display().rfind("failed to open SQLite connection: ", 0), 0u) << c.error().display();
    EXPECT_EQ(pool->created(), 0u);
  }
}

TEST(ConnectionPool, FailingSetupIsReportedAsOpen) {
  brindlecrest::testing::TempDir dir;
  auto pool = ConnectionPool::create((dir / "a.db").string(), 2, 10ms, [](Connection&) -> SqlResult<void> {
    return core::Err(SqliteError{1, "refused"});
  });
  auto c = pool->get();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().display(), "failed to open SQLite connection: refused");
  EXPECT_EQ(pool->created(), 0u);
}

TEST(ConnectionPool, AbandonedTransactionIsRolledBackBeforeReuse) {
  TestDb t;
  {
    auto conn = t.db.connection();
    ASSERT_TRUE(conn);
    auto tx = Transaction::begin(**conn, Transaction::Kind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*conn)->execute_batch("INSERT INTO app_settings VALUES ('k', 'v', 1)"));
    // An early return: the scope ends without commit.
  }
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM app_settings"), 0);
  {
    // A loan dropped with the transaction still open (no scope object at all).
    auto conn = t.db.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_batch("BEGIN; INSERT INTO app_settings VALUES ('k', 'v', 1);"));
  }
  auto conn = t.db.connection();
  ASSERT_TRUE(conn);
  EXPECT_FALSE((*conn)->in_transaction());
  auto stmt = (*conn)->prepare("SELECT COUNT(*) FROM app_settings");
  ASSERT_TRUE(stmt);
  EXPECT_EQ(*query_one(*stmt, one_int), 0);
}

TEST(Transaction, CommitKeepsWritesAndFailedCommitRollsBack) {
  TestDb t;
  {
    auto conn = t.db.connection();
    ASSERT_TRUE(conn);
    auto tx = Transaction::begin(**conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*conn)->execute_batch("INSERT INTO app_settings VALUES ('k', 'v', 1)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(t.text("SELECT value_json FROM app_settings WHERE key = 'k'"), "v");
  {
    // A deferred foreign-key violation makes COMMIT itself fail.
    auto conn = t.db.connection();
    ASSERT_TRUE(conn);
    auto tx = Transaction::begin(**conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(
        (*conn)->execute_batch("PRAGMA defer_foreign_keys = ON;"
                               "INSERT INTO runs (id, workflow_id, status, created_at, updated_at)"
                               " VALUES ('r', 'w', 'Created', 't', 't');"
                               "INSERT INTO run_events VALUES ('nope', 1, 't', '{}');"));
    auto r = tx->commit();
    ASSERT_FALSE(r);
    EXPECT_FALSE((*conn)->in_transaction());
  }
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM runs"), 0);
}

TEST(QueryOne, TellsNoRowFromFailuresAndChecksTypes) {
  TestDb t;
  t.exec("INSERT INTO app_settings VALUES ('k', 'v', 1)");
  auto conn = t.db.connection();
  ASSERT_TRUE(conn);
  auto stmt = (*conn)->prepare("SELECT value_json, updated_at FROM app_settings WHERE key = ?1");
  ASSERT_TRUE(stmt);
  auto none = query_one_with(*stmt, one_text, std::string("absent"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().no_row());
  auto wrong_count = query_one_with(*stmt, one_text, std::string("k"), std::string("extra"));
  ASSERT_FALSE(wrong_count);
  EXPECT_EQ(wrong_count.error().code, SqliteError::kParameterCount);
  auto wrong_type = query_one_with(
      *stmt, [](const Statement& s) { return s.column_text(1); }, std::string("k"));
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().code, SqliteError::kColumnType);
  EXPECT_EQ(*query_one_with(*stmt, one_text, std::string("k")), "v");
}

}  // namespace
}  // namespace brindlecrest::storage

namespace brindlecrest::storage {
namespace {

// A database whose connections give up on SQLite's lock after `busy` and on their write turn
// after `turn_wait`.
Database quick_giving_up(const std::filesystem::path& path, std::chrono::milliseconds busy,
                         std::chrono::nanoseconds turn_wait) {
  auto setup = [busy](Connection& c) -> SqlResult<void> {
    TRY(Database::apply_pragmas(c));
    return c.execute_batch("PRAGMA busy_timeout = " + std::to_string(busy.count()));
  };
  Database db = Database::from_pool(ConnectionPool::create(path.string(), 16, turn_wait, setup));
  EXPECT_TRUE(db.init_schema());
  return db;
}

ProfileRecord plain_profile(int i) {
  ProfileRecord r;
  r.id = "p" + std::to_string(i);
  r.name = "Profile " + std::to_string(i);
  return r;
}

TEST(WriteTurns, WritersQueueForTheirTurnInsteadOfRunningOutOfTheirWaitForTheLock) {
  brindlecrest::testing::TempDir dir;
  Database db = quick_giving_up(dir / "brindlecrest.db", 20ms, 30s);
  ProfileRepository profiles(db);
  auto holder = db.connection();
  ASSERT_TRUE(holder);
  auto tx = Transaction::begin(**holder, Transaction::Kind::Immediate);
  ASSERT_TRUE(tx);
  constexpr int kWriters = 6;
  std::vector<Result<void>> saved(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] { saved[static_cast<std::size_t>(i)] = profiles.save_profile(plain_profile(i)); });
  // Every writer is queued; held for many times what each would have polled SQLite's lock for.
  while ((*holder)->write_turns()->waiting() < kWriters) std::this_thread::yield();
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(tx->commit());
  for (auto& w : writers) w.join();
  for (const auto& s : saved) EXPECT_TRUE(s) << s.error().display();
  auto count = db.connection();
  ASSERT_TRUE(count);
  auto stmt = (*count)->prepare("SELECT COUNT(*) FROM profiles");
  ASSERT_TRUE(stmt);
  EXPECT_EQ(*query_one(*stmt, one_int), kWriters);
}

TEST(WriteTurns, AWaitThatRunsOutSaysToTryAgainAndAReadTakesNoTurn) {
  brindlecrest::testing::TempDir dir;
  Database db = quick_giving_up(dir / "brindlecrest.db", 20ms, 100ms);
  auto holder = db.connection();
  ASSERT_TRUE(holder);
  auto tx = Transaction::begin(**holder);
  ASSERT_TRUE(tx);
  // Another pool on the same file in this process shares the turns.
  Database other = Database::from_pool(ConnectionPool::create((dir / "brindlecrest.db").string(), 2, 100ms,
                                                              &Database::apply_pragmas));
  auto refused = ProfileRepository(other).save_profile(plain_profile(1));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().busy());
  EXPECT_EQ(refused.error().display(),
            "Database error: database is locked (other changes kept it for longer than a writer waits); try again in "
            "a moment");
  auto reader = other.connection();
  ASSERT_TRUE(reader);
  auto read = Transaction::begin_read(**reader);
  EXPECT_TRUE(read);
  ASSERT_TRUE(tx->commit());
  EXPECT_TRUE(ProfileRepository(other).save_profile(plain_profile(1)));
  // The pool's own wait, run out, is as much a reason to try again.
  EXPECT_TRUE(StorageError::pool(PoolError::timeout(30s)).busy());
}

}  // namespace
}  // namespace brindlecrest::storage
