// The database of a running store opened by a second process (the tool server, a sqlite3 shell)
// while snapshots are made and restored.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "cas_fixture.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

using testing::CasFixture;
using testing::random_bytes;
using testing::write_file;

// What the sqlite3 shell prints for `sql` on `db`, run as a process of its own; none when it
// cannot be run or fails.
std::optional<std::string> sqlite3_shell(const fs::path& db, const std::string& sql) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {"sqlite3", db.string(), sql};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// SQLite's locks are the only sign to another process that this one still uses the file: if
// they were gone, the second process would take itself for the last user when it closes,
// fold the write-ahead log into the file and delete it while this process still writes to it.
TEST(SharedDatabase, ASecondProcessAfterSnapshotsAndRestoresLosesNoAcknowledgedWrite) {
  if (!sqlite3_shell("/dev/null", "select 1")) GTEST_SKIP() << "no sqlite3 shell";
  CasFixture f;
  f.add_profile("p1");
  const fs::path db = f.tmp / "brindlecrest.db";
  const fs::path src = f.tmp / "src";
  write_file(src / "Default" / "Preferences", random_bytes(40'000, 1));
  write_file(src / "Local State", random_bytes(3'000, 2));

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, "round"));
    ASSERT_TRUE(f.snapshots.restore_snapshot("p1", f.tmp / "restored"));
    f.add_profile("before-" + std::to_string(round));

    // The second process reads and closes; this one is still open on the file.
    auto seen = sqlite3_shell(db, "select count(*) from profiles");
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, std::to_string(2 * round));
    EXPECT_TRUE(fs::exists(fs::path(db.string() + "-wal"))) << "the live write-ahead log was deleted";

    // A write acknowledged after the second process left must be seen by the next one.
    f.add_profile("after-" + std::to_string(round));
    EXPECT_EQ(sqlite3_shell(db, "select count(*) from profiles where id = 'after-" + std::to_string(round) + "'"), "1");
  }
}

}  // namespace
}  // namespace brindlecrest::storage::cas
