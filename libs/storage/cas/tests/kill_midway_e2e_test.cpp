// A snapshot or a restore killed at many moments: what it leaves must be safe to start from.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "cas_fixture.hpp"
#include "storage/cas/database_source.hpp"
#include "storage/cas/sanitizer.hpp"
#include "storage/database.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

using testing::CasFixture;
using testing::random_bytes;
using testing::read_file;
using testing::write_file;

// In a child started by the tests below (BC_CAS_JOB set), runs one snapshot or restore on the
// store in BC_CAS_DIR and exits before any test runs.
class ChildJob : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* job = std::getenv("BC_CAS_JOB");
    if (!job) return;
    fs::path dir = std::getenv("BC_CAS_DIR");
    auto database = storage::Database::for_file(dir / "brindlecrest.db");
    auto db = snapshot_db_of(database);
    auto cas = CasStore::open(dir / "cas", db);
    if (!cas) std::_Exit(2);
    SnapshotStore store(*cas, db);
    bool ok = std::string(job) == "snapshot" ? store.create_snapshot("p1", dir / "staging", "").has_value()
                                             : store.restore_snapshot("p1", dir / "restore").has_value();
    std::_Exit(ok ? 0 : 1);
  }
};
[[maybe_unused]] const auto* const kChildJob = ::testing::AddGlobalTestEnvironment(new ChildJob);

// Runs `job` in a child process on the fixture's store; kills it after `after` unless that is
// nullopt. Answers how long the child lived.
std::chrono::nanoseconds run_child(const CasFixture& f, const std::string& job, const std::string& test_name,
                                   std::optional<std::chrono::nanoseconds> after) {
  std::string filter = "--gtest_filter=" + test_name;
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env_text = {"BC_CAS_JOB=" + job, "BC_CAS_DIR=" + f.tmp.path().string()};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  if (after) {
    std::this_thread::sleep_for(*after);  // the moment of the kill, not a wait for an event
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!after) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << job << " failed in the child";
  }
  return std::chrono::steady_clock::now() - start;
}

constexpr int kMoments = 8;

std::string current_test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// A snapshot killed midway leaves at most a round or two of chunk files under temporary names,
// and collection removes them; the snapshot before it still restores.
TEST(KillMidway, ASnapshotLeavesFewTemporaryFilesAndCollectionRemovesThem) {
  CasFixture f;
  f.add_profile("p1");
  fs::path src = f.tmp / "staging";
  write_file(src / "first", random_bytes(5000, 1));
  auto first = f.snapshots.create_snapshot("p1", src, "");
  ASSERT_TRUE(first);
  for (int i = 0; i < 1600; ++i) write_file(src / "f" / std::to_string(i), random_bytes(6000, 100 + i));
  // Every run has the same chunks to write: back to the first snapshot, the rest collected.
  auto back_to_first = [&] {
    f.exec("UPDATE profiles SET active_snapshot_id = '" + first->snapshot_id + "' WHERE id = 'p1'");
    f.exec("DELETE FROM snapshots WHERE snapshot_id <> '" + first->snapshot_id + "'");
  };
  auto whole = run_child(f, "snapshot", current_test_name(), std::nullopt);
  for (int k = 1; k <= kMoments; ++k) {
    SCOPED_TRACE(k);
    back_to_first();
    ASSERT_TRUE(f.cas.collect_garbage(false, 0));
    run_child(f, "snapshot", current_test_name(), whole * k / (kMoments + 1));
    EXPECT_LE(f.temp_files(), 2 * (ChunkBatch::kRoundFiles + kMaxWorkers));
  }
  back_to_first();
  ASSERT_TRUE(f.cas.collect_garbage(false, 0));
  EXPECT_EQ(f.temp_files(), 0u);
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", f.tmp / "out"));
  EXPECT_TRUE(fs::exists(f.tmp / "out" / "first"));
}

// A restore killed midway never leaves the session marker beside changed contents, so start-up
// recovery never saves a half-restored folder as the profile's newest snapshot.
TEST(KillMidway, ARestoreRemovesTheSessionMarkerBeforeAnythingElse) {
  CasFixture f;
  f.add_profile("p1");
  fs::path src = f.tmp / "staging";
  fs::path dst = f.tmp / "restore";
  for (int i = 0; i < 1200; ++i) write_file(src / "new" / std::to_string(i), random_bytes(3000, 500 + i));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  // An unsaved session: its files and its marker.
  std::map<std::string, std::vector<std::uint8_t>> old;
  for (int i = 0; i < 300; ++i) {
    for (int j = 0; j < 4; ++j) old["d" + std::to_string(i) + "/" + std::to_string(j)] = random_bytes(200, i * 10 + j);
  }
  auto lay_out_session = [&] {
    fs::remove_all(dst);
    for (const auto& [rel, data] : old) write_file(dst / rel, data);
    ASSERT_TRUE(write_session_marker(dst));
  };
  lay_out_session();
  auto whole = run_child(f, "restore", current_test_name(), std::nullopt);
  for (int k = 1; k <= kMoments; ++k) {
    SCOPED_TRACE(k);
    lay_out_session();
    run_child(f, "restore", current_test_name(), whole * k / (kMoments + 1));
    if (!has_session_marker(dst)) continue;
    std::map<std::string, std::vector<std::uint8_t>> now;
    for (const auto& e : fs::recursive_directory_iterator(dst)) {
      if (e.is_regular_file() && e.path().filename() != kSessionMarker) {
        now[e.path().lexically_relative(dst).string()] = read_file(e.path());
      }
    }
    EXPECT_EQ(now, old) << "the marker stayed beside changed contents";
  }
}

}  // namespace
}  // namespace brindlecrest::storage::cas
