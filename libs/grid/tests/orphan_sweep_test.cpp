#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "core/log/capture.hpp"
#include "grid/orphan_sweep.hpp"
#include "grid/owned_pids.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::grid {
namespace {

using Components = std::vector<std::string>;

TEST(OrphanPaths, NormalisedComponents) {
  struct Case {
    const char* path;
    Components components;
  } cases[] = {
      {"/srv/Staging/abc", {"/", "srv", "Staging", "abc"}},
      {"  \"/srv//Staging/./abc/\"  ", {"/", "srv", "Staging", "abc"}},
      {"/Staging/a/../../../x", {"/", "..", "x"}},
      {"rel/a/..", {"rel"}},
      {"../x", {"..", "x"}},
      {"/", {"/"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalize_path(c.path).components, c.components);
  }
}

TEST(OrphanPaths, InsideTheRootIsStrictAndCaseSensitive) {
  const Components root = normalize_path("/srv/Staging").components;
  struct Case {
    const char* path;
    bool inside;
  } cases[] = {
      {"/srv/Staging/abc", true},   {"/srv/Staging/abc/Default", true}, {"/srv/Staging/../Staging/abc", true},
      {"/srv/Staging", false},      {"/srv/Staging/", false},           {"/srv/staging/abc", false},
      {"/srv/StagingX/abc", false}, {"/srv/Staging/abc/../..", false},  {"srv/Staging/abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_under_orphan_root(root, c.path), c.inside);
  }
}

TEST(OrphanPaths, RootMustNameADirectory) {
  core::log::ScopedCapture capture(core::log::Level::kWarn, "brindlecrest_grid");
  EXPECT_FALSE(make_orphan_sweep_root("/"));
  EXPECT_FALSE(make_orphan_sweep_root("/a/.."));
  EXPECT_EQ(capture.find("Orphan sweep root does not name a directory; orphaned browsers will not be reaped").size(),
            2u);

  auto absolute = make_orphan_sweep_root("/data/staging");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->components, (Components{"/", "data", "staging"}));
  auto relative = make_orphan_sweep_root("staging");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->path, std::filesystem::current_path() / "staging");
  EXPECT_EQ(relative->components.back(), "staging");
}

TEST(OrphanPaths, RuntimeFolderNames) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> owner;
  } cases[] = {
      {"dual_runtime_4242_x", 4242},
      {"dual_runtime_+7_abc_def", 7},
      {"dual_runtime_4294967295_x", 4294967295u},
      {"dual_runtime_4242", std::nullopt},
      {"dual_runtime_4242_", std::nullopt},
      {"dual_runtime__x", std::nullopt},
      {"dual_runtime_+_x", std::nullopt},
      {"dual_runtime_-1_x", std::nullopt},
      {"dual_runtime_12a_x", std::nullopt},
      {"dual_runtime_99999999999_x", std::nullopt},
      {"Dual_runtime_1_x", std::nullopt},
      {"profile-1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runtime_dir_owner(c.name), c.owner);
  }
}

// A process table written by the test; kills are recorded, not sent.
class FakeTable final : public ProcessTable {
 public:
  std::vector<ProcessEntry> entries;
  std::vector<std::uint32_t> killed;
  bool fail = false;
  core::Result<std::vector<ProcessEntry>, SystemInfoError> list() override {
    if (fail) return core::Err(SystemInfoError{"no process list"});
    return entries;
  }
  void kill_tree(std::uint32_t pid) override { killed.push_back(pid); }
};

struct ScanTest : ::testing::Test {
  brindlecrest::testing::TempDir tmp;
  std::optional<OrphanSweepRoot> root = make_orphan_sweep_root(tmp.path());
  FakeTable table;

  ProcessEntry browser(std::uint32_t pid, std::uint32_t parent, const std::string& dir,
                       std::vector<std::string> extra = {"--disable-blink-features=AutomationControlled"}) {
    ProcessEntry p{pid,
                   parent,
                   "chromium",
                   {"/usr/lib/chromium/chromium", "--user-data-dir=" + dir, "--remote-debugging-port=9222"}};
    for (auto& e : extra) p.args.push_back(e);
    return p;
  }
};

TEST_F(ScanTest, EndsOnlyMarkedDebuggableBrowsersUnderTheRootWithoutALiveOwner) {
  const std::string inside = (tmp / "p1").string();
  table.entries = {
      {1, std::nullopt, "systemd", {"/sbin/init"}},
      browser(100, 1, inside),                                          // orphan: ended
      browser(101, 1, "/elsewhere/p2"),                                 // outside the root
      browser(102, 1, inside, {}),                                      // not one of ours
      {103, 1, "chromium", {"chromium", "--user-data-dir=" + inside}},  // no debug port
      {104,
       1,
       "bash",
       {"bash", "--user-data-dir=" + inside, "--remote-debugging-port=1",
        "--disable-blink-features=AutomationControlled"}},
      browser(105, 1, "/x", {"--brindlecrest-profile-config=" + inside + "/brindlecrest_browser_config.json"}),
      browser(200, 1, inside),  // its parent chain reaches a running instance
      browser(201, 200, inside),
      browser(300, 1, inside),  // launched by this process, not yet closed
  };
  owned_browser_pids::insert(300);
  scan_zombies(root, {200}, table);
  owned_browser_pids::remove(300);
  EXPECT_EQ(table.killed, (std::vector<std::uint32_t>{100, 105}));
}

TEST_F(ScanTest, RuntimeFoldersFollowTheirOwner) {
  const std::uint32_t live = static_cast<std::uint32_t>(::getpid());
  const std::uint32_t dead = 4000000;  // above any pid this machine gives out
  const auto live_dir = tmp / ("dual_runtime_" + std::to_string(live) + "_a");
  const auto dead_dir = tmp / ("dual_runtime_" + std::to_string(dead) + "_b");
  const auto stale_dir = tmp / ("dual_runtime_" + std::to_string(dead) + "_c");  // no browser left
  for (const auto& d : {live_dir, dead_dir, stale_dir}) std::filesystem::create_directories(d / "Default");
  table.entries = {{live, 1, "test", {"test"}}, browser(10, 1, live_dir.string()), browser(11, 1, dead_dir.string())};
  scan_zombies(root, {}, table);
  EXPECT_EQ(table.killed, (std::vector<std::uint32_t>{11}));
  EXPECT_TRUE(std::filesystem::exists(live_dir));
  EXPECT_FALSE(std::filesystem::exists(dead_dir));
  EXPECT_FALSE(std::filesystem::exists(stale_dir));
}

TEST_F(ScanTest, NothingHappensWithoutARootOrAProcessList) {
  core::log::ScopedCapture capture(core::log::Level::kDebug, "brindlecrest_grid");
  table.entries = {browser(100, 1, (tmp / "p").string())};
  scan_zombies(std::nullopt, {}, table);
  EXPECT_TRUE(capture.contains(core::log::Level::kDebug, "Skipping zombie scan: no orphan sweep root is configured"));
  table.fail = true;
  scan_zombies(root, {}, table);
  EXPECT_TRUE(table.killed.empty());
}

}  // namespace
}  // namespace brindlecrest::grid
